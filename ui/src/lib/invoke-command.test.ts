import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { installTransport } from '@/lib/bridge/bridge';
import { useAppStore } from '@/lib/stores/app-store';
import { CoreError, FakeTransport } from '@/testing/fake-transport';

import { installServerSession, invokeCommand, kAuthRequiredMessage } from './invoke-command';

const signedIn = { id: 's1', profile: { name: 'ann' } };

describe('invokeCommand', () => {
  let fake: FakeTransport;
  let signOut: ReturnType<typeof vi.fn<(id?: string) => void>>;

  // `server` is current; `others` are further known servers.
  function session(server: { id?: string; profile?: unknown } | undefined, others: { id: string; profile?: unknown }[] = []) {
    signOut = vi.fn<(id?: string) => void>();
    const known = server ? [server, ...others] : others;
    installServerSession({ currentServer: () => server, server: (id) => known.find((s) => s.id === id), signOut });
  }

  const messages = () => useAppStore.getState().errors.map((e) => e.message);

  beforeEach(() => {
    fake = new FakeTransport();
    installTransport(fake);
    useAppStore.setState({ errors: [] });
    vi.spyOn(console, 'log').mockImplementation(() => {});
    vi.spyOn(console, 'error').mockImplementation(() => {});
  });
  afterEach(() => {
    installTransport(null);
    installServerSession(null);
  });

  it('refuses a gated command without a signed-in profile, before the core', async () => {
    session({ id: 's1', profile: null });
    fake.on('query_vimo_fusion', () => ({ hits: [], failed: [] }));

    await expect(invokeCommand('chat_create', {})).rejects.toThrow(kAuthRequiredMessage);
    expect(fake.calls('chat_create')).toHaveLength(0);
    expect(messages()).toEqual([]);

    await expect(invokeCommand('query_vimo_fusion', {})).resolves.toEqual({ hits: [], failed: [] });
  });

  it('without any server session only exempt commands pass', async () => {
    fake.on('list_vimo_servers', () => []);
    await expect(invokeCommand('list_vimo_servers')).resolves.toEqual([]);
    await expect(invokeCommand('get_app_search_source')).rejects.toThrow(kAuthRequiredMessage);
  });

  it.each([
    ['hits present: no toast', [{ id: 'a' }], []],
    ['no hits: one toast per failed source', [], ['timeout', 'boom']],
  ])('search failures with %s', async (_, hits, expected) => {
    session(signedIn);
    fake.on('query_vimo_fusion', () => ({
      hits,
      failed: [{ source: { id: 'x' }, error: 'boom' }, { source: { id: 'y' }, error: 'timeout' }],
    }));
    await invokeCommand('query_vimo_fusion', {});
    expect(messages()).toEqual(expected);
  });

  it.each<[string, () => unknown, RegExp]>([
    ['a text error', () => { throw new CoreError('server offline'); }, /^x: server offline$/],
    ['a JSON error object', () => { throw new CoreError({ ApiError: { status: 500 } }); }, /^x: \{"ApiError":\{"status":500\}\}$/],
    ['an empty error', () => { throw new CoreError(''); }, /^x: Command execution failed$/],
    ['a reply that is the JSON text of a text', () => '"just text"', /^x: "just text"$/],
    ['a reply that is not JSON text', () => 'not json', /^x: .*JSON/],
  ])('fails with a toast "<name>: <message>" on %s', async (_, answer, toast) => {
    session(signedIn);
    fake.on('x', answer);

    await expect(invokeCommand('x', { id: 's1' })).rejects.toBeInstanceOf(Error);
    expect(messages()).toHaveLength(1);
    expect(messages()[0]).toMatch(toast);
    // The toast belongs to the current server, which the gated call worked against.
    expect(useAppStore.getState().errors[0]?.serverId).toBe('s1');
    expect(signOut).not.toHaveBeenCalled();
  });

  it('returns a text reply holding JSON unchanged', async () => {
    session(signedIn);
    fake.on('get_connectors_by_server', () => '[1,2]');
    await expect(invokeCommand('get_connectors_by_server', { id: 's1' })).resolves.toBe('[1,2]');
  });

  it('signs out silently when the core answers Unauthorized', async () => {
    session(signedIn);
    fake.on('chat_history', () => {
      throw new CoreError('request failed: 401 Unauthorized');
    });
    await expect(invokeCommand('chat_history', { serverId: 's1' })).rejects.toThrow(/Unauthorized/);
    expect(signOut.mock.calls).toEqual([['s1']]);
    expect(messages()).toEqual([]);
  });

  it('gates and signs out the server the call names, not the current one', async () => {
    session(signedIn, [{ id: 's2', profile: null }, { id: 's3', profile: { name: 'bo' } }]);
    fake.on('get_connectors_by_server', () => {
      throw new CoreError('401 Unauthorized');
    });
    fake.on('assistant_search', () => []);
    // Named servers: `id` for the server commands, `serverId` for the others.
    await expect(invokeCommand('get_connectors_by_server', { id: 's2' })).rejects.toThrow(kAuthRequiredMessage);
    await expect(invokeCommand('assistant_search', { serverId: 's2' })).rejects.toThrow(kAuthRequiredMessage);
    await expect(invokeCommand('assistant_search', { serverId: 'gone' })).rejects.toThrow(kAuthRequiredMessage);
    // An `id` that is no server's leaves the check to the current server.
    await expect(invokeCommand('assistant_search', { id: 's2' })).resolves.toEqual([]);
    expect(fake.calls('get_connectors_by_server')).toHaveLength(0);

    await expect(invokeCommand('get_connectors_by_server', { id: 's3' })).rejects.toThrow(/Unauthorized/);
    expect(signOut.mock.calls).toEqual([['s3']]);
  });
});
