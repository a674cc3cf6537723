import { invoke, transportKind } from '@/lib/bridge/bridge';
import type { CommandArgs } from '@/lib/bridge/protocol';
import { kTokenStorageKey } from '@/lib/bridge/select-transport';
import { openHit } from '@/lib/commands/opener/open';
import { shellOpenUrl } from '@/lib/commands/opener/shell-open-url';
import { shellRevealItem } from '@/lib/commands/opener/shell-reveal-item';
import { shellLog } from '@/lib/commands/system/shell-log';
import { changeWindowHeight } from '@/lib/commands/window/change-window-height';
import { hideVimo } from '@/lib/commands/window/hide-vimo';
import { showVimo } from '@/lib/commands/window/show-vimo';
import { shellWindowCreate, shellWindowHide, shellWindowSetSize, shellWindowShow } from '@/lib/commands/window/shell-window';
import { kMainWidth } from '@/lib/config';
import { desktopServices } from '@/lib/desktop-services';
import { emitEvent, listenEvent } from '@/lib/events/emit';
import { namedCommand } from '@/lib/named-commands';
import { invokeCommand } from '@/lib/invoke-command';
import { currentWindowLabel } from '@/lib/window-label';

// The interface's single way to the core and the shell: named commands, interface
// events, this window's geometry, visibility and theme, the opener, the core log and
// the desktop's services (desktop-services.ts).
export const platformAdapter = {
  ...desktopServices,
  isDesktop: true,

  // The core command, straight: no sign-in gate, no toast; callers handle failures.
  invokeBackend<T = unknown>(name: string, args: CommandArgs = {}): Promise<T> {
    return invoke<T>(name, args);
  },

  invokeCommand,

  // The named command table (gated or straight by name).
  commands: namedCommand,

  emitEvent,

  listenEvent<P = unknown>(name: string, handler: (event: { payload: P }) => void) {
    return Promise.resolve(listenEvent<P>(name, handler));
  },

  getCurrentWindowLabel: currentWindowLabel,

  // The main window is the core's own ("show_vimo" also places it under the cursor).
  showWindow(): Promise<unknown> {
    const label = currentWindowLabel();
    return label === 'main' ? showVimo() : shellWindowShow(label);
  },

  hideWindow(): Promise<unknown> {
    const label = currentWindowLabel();
    return label === 'main' ? hideVimo() : shellWindowHide(label);
  },

  // The main window at its own width only changes its height (the core centres it as if
  // it had the full height); any other size, as a view extension asks, is set as is.
  setWindowSize(width: number, height: number): Promise<unknown> {
    const label = currentWindowLabel();
    return label === 'main' && width === kMainWidth ? changeWindowHeight(height) : shellWindowSetSize(label, width, height);
  },

  // The system's colour scheme as the web view reports it; "light" when it cannot tell.
  systemTheme(): 'light' | 'dark' {
    return globalThis.matchMedia?.('(prefers-color-scheme: dark)').matches ? 'dark' : 'light';
  },

  // Follows the system's colour scheme as the web view reports it.
  onThemeChanged(handler: (theme: 'light' | 'dark') => void): () => void {
    const query = globalThis.matchMedia?.('(prefers-color-scheme: dark)');
    if (!query) return () => {};
    const listener = (e: MediaQueryListEvent) => handler(e.matches ? 'dark' : 'light');
    query.addEventListener('change', listener);
    return () => query.removeEventListener('change', listener);
  },

  createWindow: shellWindowCreate,
  showWindowByLabel: shellWindowShow,

  // An address under which the page can load a local file the core handed out (icons):
  // in the desktop program the absolute path, each segment percent-encoded.
  convertFileSrc(path: string): string {
    if (transportKind() === 'native') return `vimo-asset://file${fileAddressPath(path)}`;
    const encoded = encodeURIComponent(path);
    let token = '';
    try {
      token = sessionStorage.getItem(kTokenStorageKey) ?? '';
    } catch {
      // No storage: the address is refused by the host, and the default icon shows.
    }
    return `/__vimo/file?token=${encodeURIComponent(token)}&path=${encoded}`;
  },

  openUrl: shellOpenUrl,
  revealItemInDir: shellRevealItem,
  open: openHit,

  // Writes the message into the core log at error level.
  error(message: string): Promise<void> {
    return shellLog('error', message).then(() => undefined);
  },
};

export type PlatformAdapter = typeof platformAdapter;

// The path part of a file address: each segment percent-encoded, the slashes kept
// ("/usr/share/icons/a b.png" -> "/usr/share/icons/a%20b.png").
export function fileAddressPath(path: string): string {
  const encoded = path.split('/').map(encodeURIComponent).join('/');
  return encoded.startsWith('/') ? encoded : `/${encoded}`;
}
