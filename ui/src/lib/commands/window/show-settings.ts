import { invoke } from '@/lib/bridge/bridge';

// Shows and focuses the settings window.
export function showSettings(): Promise<unknown> {
  return invoke('show_settings');
}
