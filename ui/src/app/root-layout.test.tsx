import { act, render, screen, waitFor } from '@testing-library/react';
import { createMemoryRouter, RouterProvider } from 'react-router';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { installTransport } from '@/lib/bridge/bridge';
import { useExtensionsStore } from '@/lib/stores/extensions-store';
import { useSearchStore } from '@/lib/stores/search-store';
import { useThemeStore } from '@/lib/stores/theme-store';
import { FakeTransport } from '@/testing/fake-transport';

import { routes } from './router';

function renderAt(path: string) {
  window.history.replaceState(null, '', path);
  return render(<RouterProvider router={createMemoryRouter(routes, { initialEntries: [path] })} />);
}

describe('root layout', () => {
  let fake: FakeTransport;
  beforeEach(() => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    vi.spyOn(console, 'log').mockImplementation(() => {});
    fake = new FakeTransport().on('hide_vimo', () => null);
    // The system prefers dark.
    vi.stubGlobal('matchMedia', (query: string) => ({ matches: query === '(prefers-color-scheme: dark)', addEventListener() {}, removeEventListener() {} }));
    installTransport(fake);
  });
  afterEach(() => {
    installTransport(null);
    vi.unstubAllGlobals();
    useThemeStore.setState(useThemeStore.getInitialState());
    useExtensionsStore.setState(useExtensionsStore.getInitialState());
    useSearchStore.setState(useSearchStore.getInitialState());
    window.history.replaceState(null, '', '/');
  });

  it('follows the system while "auto" and the settings window’s choice after "theme-changed"', async () => {
    renderAt('/ui/settings');
    await screen.findByRole('heading');
    await waitFor(() => expect(document.documentElement.getAttribute('data-theme')).toBe('dark'));
    expect(document.documentElement.className).toBe('dark');
    act(() => fake.emit('theme-changed', 'light'));
    await waitFor(() => expect(document.documentElement.getAttribute('data-theme')).toBe('light'));
    expect(useThemeStore.getState().activeTheme).toBe('light');
    expect(JSON.parse(localStorage.getItem('active-theme')!)).toMatchObject({ state: { activeTheme: 'light' }, version: 0 });
    expect((JSON.parse(localStorage.getItem('active-theme')!) as { state: object }).state).toEqual({ activeTheme: 'light' });
  });

  it.each([
    [[{ id: 'a', enabled: true }, { id: 'b', enabled: false }], ['b']],
    [{ not: 'a list' }, ['kept']],
  ])('rebuilds the disabled extensions from list_extensions (%j)', async (reply, disabled) => {
    useExtensionsStore.setState({ disabledExtensions: ['kept'] });
    fake.on('list_extensions', () => reply);
    renderAt('/ui/chat');
    await screen.findByRole('heading');
    await waitFor(() => expect(fake.calls('list_extensions')[0]?.args).toEqual({ listEnabled: false }));
    await waitFor(() => expect(useExtensionsStore.getState().disabledExtensions).toEqual(disabled));
  });

  it('Escape leaves a text field first, then closes the menu, then hides the window', async () => {
    renderAt('/ui');
    const input = await screen.findByTestId('search-input');
    act(() => input.focus());
    const esc = () => act(() => void window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })));
    esc();
    expect(document.activeElement).not.toBe(input);
    act(() => void useSearchStore.setState({ visibleContextMenu: true }));
    // The menu holds the focus in its filter field: one Escape closes it from there.
    await waitFor(() => expect(document.activeElement?.closest('#action-menu')).not.toBeNull());
    esc();
    expect(useSearchStore.getState().visibleContextMenu).toBe(false);
    expect(fake.calls('hide_vimo')).toHaveLength(0);
    // Closing the menu gives the search box its focus back.
    expect(document.activeElement).toBe(input);
    esc();
    esc();
    await waitFor(() => expect(fake.calls('hide_vimo')).toHaveLength(1));
  });
});
