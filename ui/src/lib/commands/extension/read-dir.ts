import { invoke } from '@/lib/bridge/bridge';

// A folder's entries, for a view extension allowed to read it.
export function readDir(path: string): Promise<unknown> {
  return invoke('read_dir', { path });
}
