import { invoke } from '@/lib/bridge/bridge';

// The shell's operations on one window, addressed by its label ("main", "settings",
// "chat", "check", "selection").

export function shellWindowShow(label: string): Promise<unknown> {
  return invoke('shell_window_show', { label });
}

export function shellWindowHide(label: string): Promise<unknown> {
  return invoke('shell_window_hide', { label });
}

// Sets the inner size in logical pixels; `center` moves the window to the middle of
// its monitor afterwards.
export function shellWindowSetSize(label: string, width: number, height: number, center: boolean): Promise<unknown> {
  return invoke('shell_window_set_size', { label, width, height, center });
}

// The theme the window is asked to use; null follows the system.
export function shellWindowSetTheme(label: string, theme: 'light' | 'dark' | null): Promise<unknown> {
  return invoke('shell_window_set_theme', { label, theme });
}

// The window's current theme, "light" or "dark".
export function shellWindowGetTheme(label: string): Promise<'light' | 'dark'> {
  return invoke<'light' | 'dark'>('shell_window_get_theme', { label });
}

// Creates the window (hidden windows are shown instead) with the given options.
export function shellWindowCreate(label: string, options: Record<string, unknown>): Promise<unknown> {
  return invoke('shell_window_create', { label, options });
}
