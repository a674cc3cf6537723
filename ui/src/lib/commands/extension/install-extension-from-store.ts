import { invoke } from '@/lib/bridge/bridge';

// Downloads and installs an extension of the store.
export function installExtensionFromStore(id: string): Promise<unknown> {
  return invoke('install_extension_from_store', { id });
}
