import { invoke } from '@/lib/bridge/bridge';

// Shows a file in the file manager.
export function shellRevealItem(path: string): Promise<unknown> {
  return invoke('shell_reveal_item', { path });
}
