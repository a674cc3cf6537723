import { namedCommand } from '@/lib/named-commands';
import { appLogDir } from '@/lib/commands/system/app-log-dir';
import { getFileIcon } from '@/lib/commands/system/get-file-icon';
import { shellRevealItem } from '@/lib/commands/opener/shell-reveal-item';
import { shellCapture, shellCaptureTargets, type CaptureTarget } from '@/lib/commands/shell/capture';
import { shellFileDialog, type FileDialogOptions } from '@/lib/commands/shell/file-dialog';
import { shellFileMetadata, type FileMetadata } from '@/lib/commands/shell/file-metadata';
import {
  shellMonitorFromCursor,
  shellWindowCenter,
  shellWindowPosition,
  shellWindowSetAlwaysOnTop,
  shellWindowSetPosition,
  shellWindowSetState,
  shellWindowSize,
  shellWindowState,
  type Monitor,
} from '@/lib/commands/window/shell-window';
import { buildQueryParams } from '@/lib/helpers/format';
import { isCurrentServerUnavailable } from '@/lib/server-session';
import { currentWindowLabel } from '@/lib/window-label';
import { relaunchApp } from '@/lib/commands/update/relaunch-app';
import { useAppearanceStore } from '@/lib/stores/appearance-store';
import { checkForUpdate } from '@/lib/update';

// The desktop's services behind `platformAdapter` beyond commands and events: window
// geometry, dialogs, files, screenshots, permissions, the updater and the process.
// What this desktop's shell does not offer answers here, in the page, without a call
// to the core: a query answers "no" or an empty list, an action fails with
// `NotAvailableError`, so a caller can show a disabled state instead of a failure.

export class NotAvailableError extends Error {
  constructor(what: string) {
    super(`${what} is not available on this desktop`);
    this.name = 'NotAvailableError';
  }
}

export type { Monitor };
export type ScreenshotTarget = CaptureTarget;

const label = () => currentWindowLabel();

type Op<A extends unknown[], T> = (...args: A) => Promise<T>;
const answers =
  <A extends unknown[], T>(value: T): Op<A, T> =>
  () =>
    Promise.resolve(value);

export const desktopServices = {
  getWindowSize: () => shellWindowSize(label()),
  getWindowPosition: () => shellWindowPosition(label()).catch(() => ({ x: 0, y: 0 })),
  setWindowPosition: (x: number, y: number) => shellWindowSetPosition(label(), x, y),
  setAlwaysOnTop: (onTop: boolean) => shellWindowSetAlwaysOnTop(label(), onTop),

  // The queries answer false when the shell cannot tell.
  isWindowResizable: () => shellWindowState(label(), 'resizable').catch(() => false),
  setWindowResizable: (flag: boolean) => shellWindowSetState(label(), 'resizable', flag).then(() => undefined),
  setWindowFullscreen: (flag: boolean) => shellWindowSetState(label(), 'fullscreen', flag).then(() => undefined),
  isWindowMaximized: () => shellWindowState(label(), 'maximized').catch(() => false),
  setWindowMaximized: (flag: boolean) => shellWindowSetState(label(), 'maximized', flag).then(() => undefined),
  setShadow: (flag: boolean) => shellWindowSetState(label(), 'shadow', flag).then(() => undefined),
  getMonitorFromCursor: (): Promise<Monitor | null> => shellMonitorFromCursor(),
  centerOnCurrentMonitor: () => shellWindowCenter(label(), true).then(() => undefined),
  centerWindow: () => shellWindowCenter(label()).then(() => undefined),

  isWindows10: answers<[], boolean>(false),

  openFileDialog: (options: FileDialogOptions = {}) => shellFileDialog(options),
  getFileIcon: (path: string, size?: number) => getFileIcon(path, size),
  getFileMetadata: (path: string) => shellFileMetadata(path),
  // The options of the general form change nothing here.
  metadata: (path: string): Promise<FileMetadata> => shellFileMetadata(path),

  // The X11 desktop asks no permission to read the screen.
  checkScreenRecordingPermission: answers<[], boolean>(true),
  requestScreenRecordingPermission: answers<[], boolean>(true),
  getScreenshotableMonitors: (): Promise<ScreenshotTarget[]> => shellCaptureTargets('monitor'),
  getScreenshotableWindows: (): Promise<ScreenshotTarget[]> => shellCaptureTargets('window'),
  // A capture answers the path of the saved PNG.
  captureMonitorScreenshot: (id: number) => shellCapture('monitor', id),
  captureWindowScreenshot: (id: number) => shellCapture('window', id),

  // The microphone is the web view's own: asking for it is opening (and closing) it. The
  // desktop program grants it to its own page without asking.
  checkMicrophonePermission: async (): Promise<boolean> => {
    try {
      const state = await navigator.permissions?.query({ name: 'microphone' });
      return state?.state === 'granted';
    } catch {
      return false;
    }
  },
  requestMicrophonePermission: async (): Promise<boolean> => {
    try {
      const stream = await navigator.mediaDevices.getUserMedia({ audio: true });
      for (const track of stream.getTracks()) track.stop();
      return true;
    } catch {
      return false;
    }
  },

  // The release check (the snapshot manifest first when snapshot updates are on) and the
  // restart into the installed version.
  checkUpdate: () => checkForUpdate(useAppearanceStore.getState().snapshotUpdate),
  relaunchApp: () => relaunchApp().then(() => undefined),

  async openLogDir(): Promise<void> {
    await shellRevealItem(await appLogDir());
  },

  // Server searches of the chat tools. Tool servers are only asked while the current
  // server can answer.
  searchMCPServers(serverId: string, queryParams: string[]): Promise<unknown> {
    if (isCurrentServerUnavailable()) return Promise.resolve([]);
    return namedCommand('mcp_server_search', { id: serverId, queryParams });
  },
  searchDataSources(serverId: string, queryParams: string[]): Promise<unknown> {
    return namedCommand('datasource_search', { id: serverId, queryParams });
  },
  fetchAssistant(serverId: string | undefined, queryParams: string[] = buildQueryParams({})): Promise<unknown> {
    if (!serverId) return Promise.reject(new Error('currentService is undefined'));
    return namedCommand('assistant_search', { serverId, queryParams });
  },
};
