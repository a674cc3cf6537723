import { invoke } from '@/lib/bridge/bridge';

// Removes an installed extension with its data.
export function uninstallExtension(developer: string, extensionId: string): Promise<unknown> {
  return invoke('uninstall_extension', { developer, extensionId });
}
