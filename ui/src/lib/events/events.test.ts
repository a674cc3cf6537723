import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { installTransport } from '@/lib/bridge/bridge';
import { useAppStore } from '@/lib/stores/app-store';
import { useConnectStore } from '@/lib/stores/connect-store';
import { useShortcutsStore } from '@/lib/stores/shortcuts-store';
import { FakeTransport } from '@/testing/fake-transport';

import { handleUrl } from './deep-link';
import { emitEvent, listenEvent } from './emit';
import { startSyncStore } from './sync-store';

function at(path: string) {
  window.history.replaceState(null, '', path);
}

const messages = () => useAppStore.getState().errors.map((e) => e.message);

describe('cross-window events', () => {
  let fake: FakeTransport;
  beforeEach(() => {
    fake = new FakeTransport();
    installTransport(fake);
  });
  afterEach(() => {
    installTransport(null);
    at('/');
    useAppStore.setState(useAppStore.getInitialState());
    useConnectStore.setState(useConnectStore.getInitialState());
    useShortcutsStore.setState(useShortcutsStore.getInitialState());
  });

  it('copies the listed fields of the settings window’s announcements, numbers only where numbers belong', async () => {
    const stop = startSyncStore();
    fake.emit('change-connect-store', { searchDelay: 0, querySourceTimeout: 'soon', connectionTimeout: 60, serverList: [{ id: 'x' }] });
    fake.emit('change-app-store', { language: 'zh', isPinned: true, endpoint: 'https://team.example', endpoint_http: 'https://stale.example' });
    fake.emit('server-list-changed', [{ id: 's1' }]);
    expect(useConnectStore.getState()).toMatchObject({ searchDelay: 0, querySourceTimeout: 500, connectionTimeout: 60, serverList: [{ id: 's1' }] });
    expect(useAppStore.getState()).toMatchObject({ language: 'zh', isPinned: false, endpoint: 'https://team.example', endpoint_http: 'https://team.example' });
    stop();
    fake.emit('change-connect-store', { searchDelay: 999 });
    expect(useConnectStore.getState().searchDelay).toBe(0);
    // The announcing window stored its change; taking it in writes nothing here.
    expect(localStorage.getItem('connect-store')).toBeNull();
    await Promise.resolve();
  });

  it('turns a stored pin key "F" into "P" once', () => {
    useShortcutsStore.setState({ fixedWindow: 'F', resetFixedWindow: false });
    startSyncStore()();
    expect(useShortcutsStore.getState()).toMatchObject({ fixedWindow: 'P', resetFixedWindow: true });
    useShortcutsStore.setState({ fixedWindow: 'F' });
    startSyncStore()();
    expect(useShortcutsStore.getState().fixedWindow).toBe('F');
  });

  it('delivers an event to this window when the shell cannot carry it', async () => {
    const seen: unknown[] = [];
    const stop = (await import('./emit')).listenEvent('theme-changed', ({ payload }) => seen.push(payload));
    await emitEvent('theme-changed', 'dark');
    stop();
    expect(seen).toEqual(['dark']);
    expect(fake.calls('shell_emit')).toHaveLength(1);
  });

  describe('deep links', () => {
    it.each([
      ['/ui', 'not a url', 'Invalid URL format: '],
      ['/ui', 'vimo://elsewhere/x', 'Unknown deep link: vimo://elsewhere/x'],
      ['/ui/settings', 'vimo://oauth_callback?request_id=other&code=c', 'Request ID not matched, skip'],
      ['/ui/settings', 'vimo://oauth_callback?request_id=r1', 'No authorization code received'],
    ])('in %s, %s shows "%s"', async (path, link, message) => {
      at(path);
      useAppStore.setState({ ssoRequestID: 'r1' });
      await handleUrl(link);
      expect(messages()[0]).toContain(message);
    });

    it.each(['/ui/settings', '/ui/chat', '/ui/selection'])('in %s, a link no window acts on is not toasted again', async (path) => {
      vi.spyOn(console, 'warn').mockImplementation(() => {});
      at(path);
      await handleUrl('vimo://elsewhere/x');
      await handleUrl('not a url');
      expect(messages()).toEqual([]);
    });

    it('a sign-in callback is handled by the settings window only', async () => {
      fake.on('handle_sso_callback', () => null);
      useAppStore.setState({ ssoRequestID: 'r1' });
      useConnectStore.setState({ cloudSelectService: { id: 'srv', profile: null } });
      at('/ui');
      await handleUrl('vimo://oauth_callback?request_id=r1&code=c9');
      expect(fake.calls('handle_sso_callback')).toHaveLength(0);
      at('/ui/settings');
      await handleUrl(' vimo://oauth_callback?request_id=r1&code=c9 ');
      expect(fake.calls('handle_sso_callback')[0]?.args).toEqual({ serverId: 'srv', requestId: 'r1', code: 'c9' });
      expect(messages()).toEqual([]);
    });

    it('a store link shows the extension in the main window and installs nothing; without an id nothing happens', async () => {
      vi.spyOn(console, 'warn').mockImplementation(() => {});
      fake.on('show_vimo', () => null).on('install_extension_from_store', () => null);
      const shown: unknown[] = [];
      const stop = listenEvent<unknown>('show-store-extension', ({ payload }) => shown.push(payload));
      at('/ui');
      await handleUrl('vimo://install_extension_from_store');
      at('/ui/settings');
      await handleUrl('vimo://install_extension_from_store?id=elsewhere');
      at('/ui');
      await handleUrl('vimo://install_extension_from_store?id=ok');
      await vi.waitFor(() => expect(shown).toEqual([{ extensionId: 'ok' }]));
      expect(fake.calls('show_vimo')).toHaveLength(1);
      expect(fake.calls('install_extension_from_store')).toHaveLength(0);
      expect(messages()).toEqual([]);
      stop();
    });

    it('a store link handled before the launcher listens is delivered once, to the first listener, the latest link winning', async () => {
      fake.on('show_vimo', () => null);
      at('/ui');
      await handleUrl('vimo://install_extension_from_store?id=older');
      await handleUrl('vimo://install_extension_from_store?id=start');
      const first: unknown[] = [];
      const second: unknown[] = [];
      const stopFirst = listenEvent<unknown>('show-store-extension', ({ payload }) => first.push(payload));
      const stopSecond = listenEvent<unknown>('show-store-extension', ({ payload }) => second.push(payload));
      expect(first).toEqual([{ extensionId: 'start' }]);
      expect(second).toEqual([]);
      // A link while the launcher listens goes out at once, to every listener, and is not kept.
      await handleUrl('vimo://install_extension_from_store?id=later');
      stopFirst();
      stopSecond();
      const third: unknown[] = [];
      listenEvent<unknown>('show-store-extension', ({ payload }) => third.push(payload))();
      expect(first).toEqual([{ extensionId: 'start' }, { extensionId: 'later' }]);
      expect(second).toEqual([{ extensionId: 'later' }]);
      expect(third).toEqual([]);
      expect(fake.calls('shell_emit')).toHaveLength(0);
    });
  });
});
