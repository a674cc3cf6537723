import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { installTransport } from '@/lib/bridge/bridge';
import { emitWindowEvent } from '@/lib/events/emit';
import { useAppStore } from '@/lib/stores/app-store';
import { useSearchStore } from '@/lib/stores/search-store';
import { CoreError, FakeTransport } from '@/testing/fake-transport';

import { ExtensionStorePanel, kStoreSearchDelayMs } from './extension-store-panel';

const ext = (id: string, installed = false) => ({ id, name: `Ext ${id}`, developer: { id: 'dev', name: 'Dev' }, installed, stats: { installs: 3 } });

describe('ExtensionStorePanel', () => {
  let fake: FakeTransport;
  beforeEach(() => {
    vi.spyOn(console, 'log').mockImplementation(() => {});
    fake = new FakeTransport()
      .on('search_extension', () => [ext('a'), ext('b'), ext('c')])
      .on('install_extension_from_store', () => new Promise((resolve) => setTimeout(() => resolve(null), 20)));
    installTransport(fake);
    useSearchStore.setState({ visibleExtensionStore: true });
  });
  afterEach(() => {
    vi.useRealTimers();
    installTransport(null);
    useSearchStore.setState(useSearchStore.getInitialState());
    useAppStore.setState({ errors: [] });
  });

  it('asks one second after typing stops, with the platform filter; an empty text sends only the filter', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const { rerender } = render(<ExtensionStorePanel input="" changeInput={() => {}} />);
    await waitFor(() => expect(fake.calls('search_extension')).toHaveLength(1));
    expect(fake.calls('search_extension')[0]!.args.queryParams).toEqual(['filter=platforms:linux']);
    rerender(<ExtensionStorePanel input="wea" changeInput={() => {}} />);
    rerender(<ExtensionStorePanel input="weather" changeInput={() => {}} />);
    await act(() => vi.advanceTimersByTimeAsync(kStoreSearchDelayMs - 100));
    expect(fake.calls('search_extension')).toHaveLength(1);
    await act(() => vi.advanceTimersByTimeAsync(200));
    await waitFor(() => expect(fake.calls('search_extension')).toHaveLength(2));
    expect(fake.calls('search_extension')[1]!.args.queryParams).toEqual(['query=weather', 'filter=platforms:linux']);
  });

  it('wraps the selection with the arrows, installs once for two quick Enters on the detail, and marks it installed', async () => {
    render(<ExtensionStorePanel input="" changeInput={() => {}} />);
    await screen.findAllByTestId('store-extension');
    expect(useSearchStore.getState().selectedExtension?.id).toBe('a');
    fireEvent.keyDown(window, { key: 'ArrowUp' });
    expect(useSearchStore.getState().selectedExtension?.id).toBe('c');
    fireEvent.keyDown(window, { key: 'ArrowDown' });
    expect(useSearchStore.getState().selectedExtension?.id).toBe('a');
    fireEvent.keyDown(window, { key: 'Enter' });
    await screen.findByTestId('extension-detail');
    fireEvent.keyDown(window, { key: 'Enter' });
    fireEvent.keyDown(window, { key: 'Enter' });
    await screen.findByTestId('extension-open');
    expect(fake.calls('install_extension_from_store').map((r) => r.args)).toEqual([{ id: 'a' }]);
    expect(useAppStore.getState().errors[0]?.message).toBe('Ext a installation completed');
    expect(useSearchStore.getState().installingExtensions).toEqual([]);
  });

  it.each([
    ['the store is not available', 'this command is not available yet'],
    ['the store cannot be reached', 'Couldn\'t resolve host name'],
  ])('shows the core\'s own words when %s', async (_, message) => {
    fake.on('search_extension', () => {
      throw new CoreError(message);
    });
    render(<ExtensionStorePanel input="" changeInput={() => {}} />);
    expect((await screen.findByTestId('extension-store-unavailable')).textContent).toBe(message);
  });

  it('shows an installed extension\'s detail directly and translates a failed installation', async () => {
    fake.on('extension_detail', ({ id }) => ({ ...ext(String(id)), name: 'Linked' })).on('install_extension_from_store', () => {
      throw new CoreError('AlreadyInstalled');
    });
    render(<ExtensionStorePanel input="" extensionId="z" changeInput={() => {}} />);
    fireEvent.click(await screen.findByTestId('extension-install'));
    await waitFor(() => expect(useAppStore.getState().errors[0]?.message).toBe('Extension already imported. Please remove it first.'));
    expect(fake.calls('search_extension')).toHaveLength(0);
  });

  it('asks before the action menu uninstalls, keeps the list still meanwhile, and removes the extension it named', async () => {
    fake.on('search_extension', () => [ext('a', true), ext('b', true)]).on('uninstall_extension', () => null);
    render(<ExtensionStorePanel input="" changeInput={() => {}} />);
    await screen.findAllByTestId('store-extension');
    act(() => emitWindowEvent('uninstall-extension', useSearchStore.getState().selectedExtension));
    expect((await screen.findByTestId('confirm-uninstall')).textContent).toContain('Ext a');
    expect(fake.calls('uninstall_extension')).toHaveLength(0);
    fireEvent.keyDown(window, { key: 'ArrowDown' });
    expect(useSearchStore.getState().selectedExtension?.id).toBe('a');
    // The selection moves behind the dialog's back: the dialog still removes what it named.
    act(() => useSearchStore.getState().setSelectedExtension(ext('b', true)));
    fireEvent.click(screen.getByTestId('confirm-delete'));
    await waitFor(() => expect(fake.calls('uninstall_extension').map((r) => r.args)).toEqual([{ developer: 'dev', extensionId: 'a' }]));
    expect(screen.queryByTestId('confirm-uninstall')).toBeNull();
  });
});
