import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { installTransport } from '@/lib/bridge/bridge';
import { installServerSession, invokeCommand, kAuthRequiredMessage } from '@/lib/invoke-command';
import { useAuthStore } from '@/lib/stores/auth-store';
import { useConnectStore } from '@/lib/stores/connect-store';
import { CoreError, FakeTransport } from '@/testing/fake-transport';

import { installStoreServerSession } from './server-session';

describe('the server session of the stores', () => {
  let fake: FakeTransport;
  beforeEach(() => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    vi.spyOn(console, 'log').mockImplementation(() => {});
    window.history.replaceState(null, '', '/ui');
    fake = new FakeTransport().on('shell_emit', () => null);
    installTransport(fake);
    installStoreServerSession();
  });
  afterEach(() => {
    installTransport(null);
    installServerSession(null);
    window.history.replaceState(null, '', '/');
    useConnectStore.setState(useConnectStore.getInitialState());
    useAuthStore.setState(useAuthStore.getInitialState());
  });

  it("gates on the named server and signs that one out, leaving the current server's sign-in", async () => {
    const current = { id: 'main', profile: { name: 'ann' } };
    useConnectStore.setState({ currentService: current, serverList: [current, { id: 'other', profile: { name: 'bo' } }, { id: 'guest', profile: null }] });
    fake.on('assistant_search', () => {
      throw new CoreError('401 Unauthorized');
    });
    await expect(invokeCommand('assistant_search', { serverId: 'guest' })).rejects.toThrow(kAuthRequiredMessage);
    await expect(invokeCommand('assistant_search', { serverId: 'other' })).rejects.toThrow(/Unauthorized/);
    const profiles = useConnectStore.getState().serverList.map((s) => [s.id, Boolean(s.profile)]);
    expect(profiles).toEqual([
      ['main', true],
      ['other', false],
      ['guest', false],
    ]);
    expect(useConnectStore.getState().currentService.profile).toEqual({ name: 'ann' });
    expect(useAuthStore.getState().isCurrentLogin).toBe(true);
  });
});
