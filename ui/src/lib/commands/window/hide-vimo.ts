import { invoke } from '@/lib/bridge/bridge';

// Hides the main window.
export function hideVimo(): Promise<unknown> {
  return invoke('hide_vimo');
}
