import { invoke } from '@/lib/bridge/bridge';

// The full paths of a folder's entries, for the view extension `bundleId` (as the core
// announced it with the view); the core checks that its permission grants reading `path`.
export function readDir(path: string, bundleId: unknown): Promise<unknown> {
  return invoke('read_dir', { path, bundleId });
}
