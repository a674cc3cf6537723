import { invoke } from '@/lib/bridge/bridge';

// Shows the main window on the monitor under the cursor and focuses it.
export function showVimo(): Promise<unknown> {
  return invoke('show_vimo');
}
