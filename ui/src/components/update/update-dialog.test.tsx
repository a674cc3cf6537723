import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { installTransport } from '@/lib/bridge/bridge';
import { useAppStore } from '@/lib/stores/app-store';
import { useAppearanceStore } from '@/lib/stores/appearance-store';
import { useUpdateStore } from '@/lib/stores/update-store';
import { CoreError, FakeTransport } from '@/testing/fake-transport';

import { UpdateDialog } from './update-dialog';
import { kCheckIntervalMs } from './use-update-checks';

const kRelease = { version: '0.10.1-2700', currentVersion: '0.10.0-2619', notes: null, date: null, size: null };

describe('the update dialog', () => {
  let fake: FakeTransport;
  let release: typeof kRelease | null;
  beforeEach(() => {
    release = null;
    fake = new FakeTransport()
      .on('check_update', () => release)
      .on('hide_check', () => null)
      .on('relaunch_app', () => null)
      .on('shell_emit', () => null);
    installTransport(fake);
  });
  afterEach(() => {
    cleanup();
    vi.restoreAllMocks();
    installTransport(null);
    useUpdateStore.setState(useUpdateStore.getInitialState());
    useAppearanceStore.setState(useAppearanceStore.getInitialState());
    useAppStore.setState(useAppStore.getInitialState());
  });

  it('checks once at start in the update window, then daily and on "check-update"; the main window never checks', async () => {
    // The daily timer, caught so the test can fire it (waitFor needs the real timers).
    const daily: (() => void)[] = [];
    const realSetInterval = window.setInterval.bind(window);
    vi.spyOn(window, 'setInterval').mockImplementation(((handler: () => void, ms?: number) => {
      if (ms === kCheckIntervalMs) daily.push(handler);
      return realSetInterval(handler, ms);
    }) as typeof window.setInterval);
    render(
      <>
        <UpdateDialog isCheckPage />
        <UpdateDialog />
      </>,
    );
    await waitFor(() => expect(fake.calls('check_update')).toHaveLength(1));
    expect(fake.calls('check_update')[0]!.args).toEqual({ snapshot: false });

    expect(daily).toHaveLength(1);
    act(() => daily[0]!());
    await waitFor(() => expect(fake.calls('check_update')).toHaveLength(2));

    act(() => fake.emit('check-update', null));
    await waitFor(() => expect(fake.calls('check_update')).toHaveLength(3));

    // Switching snapshot updates checks again, the snapshot manifest first.
    act(() => useAppearanceStore.getState().setSnapshotUpdate(true));
    await waitFor(() => expect(fake.calls('check_update')).toHaveLength(4));
    expect(fake.calls('check_update')[3]!.args).toEqual({ snapshot: true });
  });

  it('without an update the window names this build as the latest; OK hides it and skips nothing', async () => {
    render(<UpdateDialog isCheckPage />);
    await waitFor(() => expect(fake.calls('check_update')).toHaveLength(1));
    expect(screen.getByTestId('update-version').textContent).toBe(`0.10.0-2619 is the latest version (${new Date().toLocaleDateString()})`);
    fireEvent.click(screen.getByTestId('update-button'));
    await waitFor(() => expect(fake.calls('hide_check')).toHaveLength(1));
    expect(useUpdateStore.getState().skipVersions).toEqual([]);
  });

  it('the main window shows a release the core found until the user skips its version', () => {
    render(<UpdateDialog />);
    expect(screen.queryByTestId('update-dialog')).toBeNull();
    act(() => fake.emit('update-available', kRelease));
    expect(screen.getByTestId('update-version').textContent).toContain('v0.10.1-2700');
    expect(document.getElementById('update-app-dialog')).not.toBeNull();

    fireEvent.click(screen.getByTestId('update-skip'));
    expect(useUpdateStore.getState().skipVersions).toEqual(['0.10.1-2700']);
    expect(screen.queryByTestId('update-dialog')).toBeNull();

    act(() => fake.emit('update-available', kRelease));
    expect(screen.queryByTestId('update-dialog')).toBeNull();
    // The close button hides without skipping: the next find shows it again.
    act(() => fake.emit('update-available', { ...kRelease, version: '0.10.2-1' }));
    fireEvent.click(screen.getByTestId('update-close'));
    expect(screen.queryByTestId('update-dialog')).toBeNull();
    act(() => fake.emit('update-available', { ...kRelease, version: '0.10.2-1' }));
    expect(screen.getByTestId('update-dialog')).not.toBeNull();
  });

  it('installs with progress, ignores presses while downloading, then restarts', async () => {
    let finish: (() => void) | undefined;
    fake.on('download_and_install_update', ({ clientId }) => {
      const id = clientId as string;
      fake.emit(id, { event: 'Started', data: { contentLength: 1_000_000 } });
      fake.emit(id, { event: 'Progress', data: { chunkLength: 250_000 } });
      return new Promise<null>((resolve) => {
        finish = () => {
          fake.emit(id, { event: 'Finished' });
          resolve(null);
        };
      });
    });
    release = kRelease;
    render(<UpdateDialog isCheckPage />);
    await waitFor(() => expect(screen.getByTestId('update-button').textContent).toBe('Install'));
    fireEvent.click(screen.getByTestId('update-button'));
    await waitFor(() => expect(screen.getByTestId('update-button').textContent).toBe('25.00%'));
    fireEvent.click(screen.getByTestId('update-button'));
    fireEvent.click(screen.getByTestId('update-skip'));
    expect(fake.calls('download_and_install_update')).toHaveLength(1);
    expect(fake.calls('download_and_install_update')[0]!.args.version).toBe('0.10.1-2700');
    expect(useUpdateStore.getState().skipVersions).toEqual([]);
    act(() => finish?.());
    await waitFor(() => expect(fake.calls('relaunch_app')).toHaveLength(1));
  });

  it('a failed installation shows its error and can be tried again', async () => {
    fake.on('download_and_install_update', () => {
      throw new CoreError("the update package's signature does not match the configured key");
    });
    release = kRelease;
    render(<UpdateDialog isCheckPage />);
    await waitFor(() => expect(screen.getByTestId('update-button').textContent).toBe('Install'));
    fireEvent.click(screen.getByTestId('update-button'));
    await waitFor(() => expect(useAppStore.getState().errors).toHaveLength(1));
    expect(useAppStore.getState().errors[0]!.message).toContain('signature does not match');
    expect(fake.calls('relaunch_app')).toHaveLength(0);
    await waitFor(() => expect(screen.getByTestId('update-button').textContent).toBe('Install'));
    fireEvent.click(screen.getByTestId('update-button'));
    await waitFor(() => expect(fake.calls('download_and_install_update')).toHaveLength(2));
  });
});
