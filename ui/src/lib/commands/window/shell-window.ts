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

export type WindowState = 'fullscreen' | 'resizable' | 'maximized' | 'shadow';

export function shellWindowSetState(label: string, state: WindowState, on: boolean): Promise<unknown> {
  return invoke('shell_window_set_state', { label, state, on });
}

export function shellWindowState(label: string, state: WindowState): Promise<boolean> {
  return invoke<boolean>('shell_window_state', { label, state });
}

// Centres the window on its own monitor, or on the one under the pointer (nothing
// happens when the pointer is on none).
export function shellWindowCenter(label: string, onCursorMonitor = false): Promise<unknown> {
  return invoke('shell_window_center', { label, onCursorMonitor });
}

// A monitor in physical pixels.
export interface Monitor {
  name?: string;
  position: { x: number; y: number };
  size: { width: number; height: number };
  scaleFactor: number;
}

// The monitor under the pointer; null when it is on none.
export function shellMonitorFromCursor(): Promise<Monitor | null> {
  return invoke<Monitor | null>('shell_monitor_from_cursor');
}
