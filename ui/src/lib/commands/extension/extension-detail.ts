import { invoke } from '@/lib/bridge/bridge';

// One store extension with its screenshots, commands and tags.
export function extensionDetail(id: string): Promise<unknown> {
  return invoke('extension_detail', { id });
}
