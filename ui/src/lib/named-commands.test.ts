import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { installTransport } from '@/lib/bridge/bridge';
import { installServerSession } from '@/lib/invoke-command';
import { useAppStore } from '@/lib/stores/app-store';
import { useAuthStore } from '@/lib/stores/auth-store';
import { useConnectStore } from '@/lib/stores/connect-store';
import { CoreError, FakeTransport } from '@/testing/fake-transport';

import { namedCommand } from './named-commands';
import { installStoreServerSession } from './server-session';

describe('named commands and the current server', () => {
  let fake: FakeTransport;
  beforeEach(() => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    vi.spyOn(console, 'log').mockImplementation(() => {});
    fake = new FakeTransport();
    installTransport(fake);
    installStoreServerSession();
  });
  afterEach(() => {
    installTransport(null);
    installServerSession(null);
    useConnectStore.setState(useConnectStore.getInitialState());
    useAuthStore.setState(useAuthStore.getInitialState());
    useAppStore.setState({ errors: [] });
  });

  it('shapes arguments by name, fills defaults, and refuses unknown names', async () => {
    fake.on('delete_session_chat', () => null).on('chat_history', () => []).on('change_shortcut', () => null);
    useConnectStore.setState({ currentService: { id: 's', profile: { name: 'me' } } });
    await namedCommand('delete_session_chat', 's', 'chat1');
    await namedCommand('chat_history', { serverId: 's' });
    await namedCommand('change_shortcut', 'Control+Shift+K');
    expect(fake.requests.map((r) => [r.cmd, r.args])).toEqual([
      ['delete_session_chat', { serverId: 's', sessionId: 'chat1' }],
      ['chat_history', { from: 0, size: 20, query: '', serverId: 's' }],
      ['change_shortcut', { key: 'Control+Shift+K' }],
    ]);
    await expect(namedCommand('format_disk')).rejects.toThrow('Command format_disk not found');
  });

  it('refuses server commands without a signed-in profile, but still searches', async () => {
    fake.on('query_vimo_fusion', () => ({ failed: [], hits: [], total_hits: 0 }));
    useConnectStore.setState({ currentService: { id: 's' } });
    await expect(namedCommand('chat_create', { serverId: 's' })).rejects.toThrow('This command requires authentication');
    await namedCommand('query_vimo_fusion', { from: 0, size: 1, queryStrings: {}, queryTimeout: 1 });
    expect(fake.requests.map((r) => r.cmd)).toEqual(['query_vimo_fusion']);
  });

  it('an "Unauthorized" answer signs out of that server everywhere, without a toast', async () => {
    fake.on('assistant_search', () => {
      throw new CoreError('401 Unauthorized');
    });
    const server = { id: 's', profile: { name: 'me' } };
    useConnectStore.setState({ currentService: server, cloudSelectService: server, serverList: [server, { id: 't', profile: { name: 'x' } }] });
    await expect(namedCommand('assistant_search', { serverId: 's' })).rejects.toThrow('Unauthorized');
    await vi.waitFor(() => expect(useAuthStore.getState().isCurrentLogin).toBe(false));
    const state = useConnectStore.getState();
    expect([state.currentService.profile, state.cloudSelectService.profile]).toEqual([null, null]);
    expect(state.serverList.map((s) => s.profile)).toEqual([null, { name: 'x' }]);
    expect(useAppStore.getState().errors).toEqual([]);
  });

  it('upload_attachment answers the attachments only when acknowledged', async () => {
    useConnectStore.setState({ currentService: { id: 's', profile: {} } });
    fake.on('upload_attachment', (a) => ({ acknowledged: a.ok, attachments: ['a1'] }));
    expect(await namedCommand('upload_attachment', { ok: true })).toEqual(['a1']);
    expect(await namedCommand('upload_attachment', { ok: false })).toBeUndefined();
  });
});
