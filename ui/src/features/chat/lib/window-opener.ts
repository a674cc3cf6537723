import { shellWindowCreate, shellWindowIsVisible, shellWindowShow } from '@/lib/commands/window/shell-window';

// Opens the page's own windows by label: a window that exists is brought forward, one
// that does not is created from the options laid over the defaults. Sizes are logical
// pixels.

export interface WindowOptions {
  label: string;
  title: string;
  url: string;
  width: number;
  height: number;
  minWidth: number;
  minHeight: number;
  center: boolean;
  resizable: boolean;
  maximized: boolean;
  decorations: boolean;
  alwaysOnTop: boolean;
  dragDropEnabled: boolean;
  visible: boolean;
  shadow: boolean;
  skipTaskbar?: boolean;
  closable?: boolean;
}

export const kDefaultWindowOptions: WindowOptions = {
  label: '',
  title: '',
  url: '',
  width: 1000,
  height: 800,
  minWidth: 1000,
  minHeight: 800,
  center: true,
  resizable: true,
  maximized: false,
  decorations: false,
  alwaysOnTop: false,
  dragDropEnabled: true,
  visible: true,
  shadow: true,
};

export const kChatWindowOptions: Partial<WindowOptions> = {
  label: 'chat',
  title: 'Vimo Chat',
  url: '/ui/chat',
  width: 1000,
  height: 800,
  minWidth: 1000,
  minHeight: 800,
  center: true,
  dragDropEnabled: true,
  alwaysOnTop: false,
  skipTaskbar: false,
  decorations: true,
  closable: true,
};

// Whether the shell holds a window of this label (shown or hidden).
export async function windowExists(label: string): Promise<boolean> {
  try {
    await shellWindowIsVisible(label);
    return true;
  } catch {
    return false;
  }
}

// A window that exists is shown and focused (the shell centres a window it shows
// again); else it is created with the merged options and shown. Closing a window only
// hides it, so reopening finds it with its state. The shell draws, centres and bounds
// the window from its label; the page passes the size. Failures go to the console.
export async function openWindow(options: Partial<WindowOptions>): Promise<void> {
  const merged = { ...kDefaultWindowOptions, ...options };
  try {
    if (!(await windowExists(merged.label))) {
      await shellWindowCreate(merged.label, { width: merged.width, height: merged.height });
    }
    if (merged.visible) await shellWindowShow(merged.label);
  } catch (error) {
    console.error('error:', error);
  }
}

// Opens the stand-alone chat window, or brings it forward.
export function createChatWindow(): Promise<void> {
  return openWindow(kChatWindowOptions);
}
