import { invoke } from '@/lib/bridge/bridge';

// The shell's operations on one window, addressed by its label ("main", "settings",
// "chat", "check", "selection").

export function shellWindowShow(label: string): Promise<unknown> {
  return invoke('shell_window_show', { label });
}

export function shellWindowHide(label: string): Promise<unknown> {
  return invoke('shell_window_hide', { label });
}

// Sets the inner size in logical pixels.
export function shellWindowSetSize(label: string, width: number, height: number): Promise<unknown> {
  return invoke('shell_window_set_size', { label, width, height });
}

// Creates a window of the page's own (the stand-alone chat, hidden until shown); the
// size in logical pixels, the shell's default when left out.
export function shellWindowCreate(label: string, size: { width?: number; height?: number } = {}): Promise<unknown> {
  return invoke('shell_window_create', { label, ...size });
}

export function shellWindowSize(label: string): Promise<{ width: number; height: number }> {
  return invoke('shell_window_size', { label });
}

export function shellWindowPosition(label: string): Promise<{ x: number; y: number }> {
  return invoke('shell_window_position', { label });
}

export function shellWindowSetPosition(label: string, x: number, y: number): Promise<unknown> {
  return invoke('shell_window_set_position', { label, x, y });
}

export function shellWindowSetAlwaysOnTop(label: string, onTop: boolean): Promise<unknown> {
  return invoke('shell_window_set_always_on_top', { label, onTop });
}

// Whether the window is shown; fails for a label the shell holds no window of.
export function shellWindowIsVisible(label: string): Promise<boolean> {
  return invoke('shell_window_is_visible', { label });
}
