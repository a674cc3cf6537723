import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { installTransport } from '@/lib/bridge/bridge';
import { platformAdapter } from '@/lib/platform-adapter';
import { useSearchStore } from '@/lib/stores/search-store';
import { FakeTransport } from '@/testing/fake-transport';

import { ViewExtensionHost } from './view-extension-host';

// The window the host works on: full screen covers a 1920 by 1080 monitor.
let win: { width: number; height: number; resizable: boolean; fullscreen: boolean };

function fakeWindow() {
  win = { width: 680, height: 590, resizable: false, fullscreen: false };
  vi.spyOn(platformAdapter, 'getWindowSize').mockImplementation(() => Promise.resolve({ width: win.width, height: win.height }));
  vi.spyOn(platformAdapter, 'setWindowSize').mockImplementation((width: number, height: number) => Promise.resolve(void Object.assign(win, { width, height })));
  vi.spyOn(platformAdapter, 'isWindowResizable').mockImplementation(() => Promise.resolve(win.resizable));
  vi.spyOn(platformAdapter, 'setWindowResizable').mockImplementation((resizable: boolean) => Promise.resolve(void (win.resizable = resizable)));
  vi.spyOn(platformAdapter, 'getWindowPosition').mockResolvedValue({ x: 10, y: 20 });
  vi.spyOn(platformAdapter, 'centerOnCurrentMonitor').mockResolvedValue(undefined);
  vi.spyOn(platformAdapter, 'setWindowFullscreen').mockImplementation((on: boolean) => {
    win.fullscreen = on;
    if (on) Object.assign(win, { width: 1920, height: 1080 });
    return Promise.resolve(undefined);
  });
}

function open(settings: Record<string, unknown>) {
  useSearchStore.setState({ viewExtensionOpened: ['Panel', '', 'http://127.0.0.1:9/s/index.html', null, settings] as never });
}

const enterButton = () => screen.getByRole('button', { name: 'Enter Full Screen' });

describe('ViewExtensionHost full screen', () => {
  beforeEach(() => {
    installTransport(new FakeTransport({ apis: () => ({ fs: ['read_dir'] }) }));
    fakeWindow();
  });
  afterEach(() => {
    cleanup();
    installTransport(null);
    useSearchStore.setState({ viewExtensionOpened: undefined });
    vi.restoreAllMocks();
  });

  it.each([
    ['Escape on the host page', () => void fireEvent.keyDown(window, { key: 'Escape' })],
    // Keys typed in the extension's frame never reach the host: the engine leaves its own
    // full screen on Escape and says so.
    ['the engine leaving full screen (Escape in the frame)', () => void document.dispatchEvent(new Event('fullscreenchange'))],
  ])('turns on, and off again on %s, back to the extension size', async (_, leave) => {
    open({ width: 800, height: 600, resizable: true });
    render(<ViewExtensionHost />);
    await waitFor(() => expect(win).toMatchObject({ width: 800, height: 600, resizable: true }));

    fireEvent.click(enterButton());
    await waitFor(() => expect(screen.getByRole('button', { name: 'Exit Full Screen' })).toBeTruthy());
    expect(win).toMatchObject({ fullscreen: true, width: 1920, height: 1080 });

    act(leave);
    await waitFor(() => expect(enterButton()).toBeTruthy());
    expect(win).toMatchObject({ fullscreen: false, width: 800, height: 600, resizable: true });
  });

  it('leaves full screen when the extension closes in it, and gives the window its size back', async () => {
    open({ width: 800, height: 600, resizable: true });
    const { unmount } = render(<ViewExtensionHost />);
    await waitFor(() => expect(win.width).toBe(800));
    fireEvent.click(enterButton());
    await waitFor(() => expect(win.fullscreen).toBe(true));

    unmount();
    await waitFor(() => expect(win).toMatchObject({ fullscreen: false, width: 680, height: 590, resizable: false }));
  });

  it('offers full screen only to an extension that is resizable', async () => {
    open({});
    render(<ViewExtensionHost />);
    await waitFor(() => expect(win).toMatchObject({ width: 1200, height: 900 }));
    expect(screen.queryByRole('button', { name: 'Enter Full Screen' })).toBeNull();
  });
});
