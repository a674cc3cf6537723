import { invoke } from '@/lib/bridge/bridge';

export interface ExtensionRecord {
  id: string;
  enabled: boolean;
  [field: string]: unknown;
}

// Every extension (`listEnabled` false) or the enabled ones only.
export function listExtensions(listEnabled: boolean): Promise<unknown> {
  return invoke('list_extensions', { listEnabled });
}
