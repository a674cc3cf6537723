import { invoke } from '@/lib/bridge/bridge';

// Downloads, verifies and installs the release of `version` that the last check found;
// progress arrives on the `clientId` event. Resolves once installed.
export function downloadAndInstallUpdate(version: string, clientId: string): Promise<unknown> {
  return invoke('download_and_install_update', { version, clientId });
}
