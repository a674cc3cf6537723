import { invoke } from '@/lib/bridge/bridge';

// Sets the main window's height (logical pixels) and centres it on its monitor, placed
// as if it had the full launcher height, so the search box stays where it was.
export function changeWindowHeight(height: number): Promise<unknown> {
  return invoke('change_window_height', { height });
}
