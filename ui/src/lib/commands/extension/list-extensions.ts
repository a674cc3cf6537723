import { invoke } from '@/lib/bridge/bridge';

export interface ExtensionRecord {
  id: string;
  enabled: boolean;
  [field: string]: unknown;
}

// Every extension (`listEnabled` false) or the enabled ones only; optionally those whose
// title matches `query` and of one type ("command", "script", "application", "quicklink").
export function listExtensions(listEnabled: boolean, query?: string, extensionType?: string): Promise<unknown> {
  return invoke('list_extensions', { listEnabled, ...(query ? { query } : {}), ...(extensionType ? { extensionType } : {}) });
}
