import { act, render, screen, waitFor, fireEvent } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { installTransport } from '@/lib/bridge/bridge';
import { useAppStore } from '@/lib/stores/app-store';
import { useAppearanceStore } from '@/lib/stores/appearance-store';
import { useConnectStore } from '@/lib/stores/connect-store';
import { FakeTransport } from '@/testing/fake-transport';

import { LauncherPage } from './launcher-page';

// The main window's heights, as asked of the core (which keeps it centred).
const sizes = (fake: FakeTransport) => fake.calls('change_window_height').map((c) => [c.args.height]);

describe('the launcher window', () => {
  let fake: FakeTransport;
  beforeEach(() => {
    vi.spyOn(console, 'log').mockImplementation(() => {});
    vi.spyOn(console, 'error').mockImplementation(() => {});
    fake = new FakeTransport()
      .on('change_window_height', () => null)
      .on('hide_vimo', () => null)
      .on('query_vimo_fusion', () => ({ failed: [], hits: [], total_hits: 0 }));
    installTransport(fake);
    useConnectStore.setState({ searchDelay: 0 });
  });
  afterEach(() => {
    installTransport(null);
    useConnectStore.setState(useConnectStore.getInitialState());
    useAppearanceStore.setState(useAppearanceStore.getInitialState());
    useAppStore.setState({ isPinned: false, blurred: false, suppressErrors: false });
  });

  it('in compact mode shrinks to 84 after the delay and silences toasts; typing brings 590 back', async () => {
    useAppearanceStore.setState({ windowMode: 'compact' });
    useConnectStore.setState({ compactModeAutoCollapseDelay: 0.05 });
    render(<LauncherPage />);
    await waitFor(() => expect(sizes(fake)).toContainEqual([84]));
    expect(useAppStore.getState().suppressErrors).toBe(true);
    fireEvent.change(screen.getByTestId('search-input'), { target: { value: 'x' } });
    await waitFor(() => expect(sizes(fake).at(-1)).toEqual([590]));
    expect(useAppStore.getState().suppressErrors).toBe(false);
  });

  it('in the default mode stays 590 high', async () => {
    useConnectStore.setState({ compactModeAutoCollapseDelay: 0.05 });
    render(<LauncherPage />);
    await waitFor(() => expect(sizes(fake).length).toBeGreaterThan(0));
    await act(() => new Promise((r) => setTimeout(r, 150)));
    expect(sizes(fake).every(([h]) => h === 590)).toBe(true);
  });

  it('losing the focus hides the window, unless pinned: then it is drawn at the blur opacity', async () => {
    render(<LauncherPage />);
    // The focus moving into a frame of the page blurs the window, which keeps the focus.
    const hasFocus = vi.spyOn(document, 'hasFocus').mockReturnValue(true);
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    act(() => void window.dispatchEvent(new Event('blur')));
    act(() => void vi.advanceTimersByTime(1000));
    vi.useRealTimers();
    expect(fake.calls('hide_vimo')).toHaveLength(0);
    // Another program takes the focus.
    hasFocus.mockReturnValue(false);
    act(() => void window.dispatchEvent(new Event('blur')));
    await waitFor(() => expect(fake.calls('hide_vimo')).toHaveLength(1));

    act(() => void useAppStore.setState({ isPinned: true }));
    act(() => void window.dispatchEvent(new Event('blur')));
    await waitFor(() => expect(useAppStore.getState().blurred).toBe(true));
    expect(fake.calls('hide_vimo')).toHaveLength(1);
    expect(screen.getByTestId('search-chat-container').style.opacity).toBe('0.3');
  });
});
