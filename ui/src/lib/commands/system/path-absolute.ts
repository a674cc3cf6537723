import { invoke } from '@/lib/bridge/bridge';

// The absolute, normalised form of a path.
export function pathAbsolute(path: string): Promise<string> {
  return invoke<string>('path_absolute', { path });
}
