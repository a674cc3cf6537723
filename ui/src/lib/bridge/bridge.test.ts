import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { CoreError, FakeTransport } from '@/testing/fake-transport';

import { installTransport, invoke, listen } from './bridge';
import { BridgeError, type BridgeRequest, type Transport } from './protocol';

function rawTransport(reply: (request: BridgeRequest) => unknown): Transport {
  return {
    kind: 'loopback',
    send: (request) => Promise.resolve(reply(request)),
    subscribe: () => () => {},
  };
}

describe('invoke', () => {
  let fake: FakeTransport;
  beforeEach(() => {
    fake = new FakeTransport();
    installTransport(fake);
  });
  afterEach(() => {
    installTransport(null);
  });

  it('sends {id, cmd, args} and resolves with the value', async () => {
    fake.on('app_log_dir', () => '/tmp/x/Vimo AI/logs');
    fake.on('update_app_lang', () => null);

    await expect(invoke('app_log_dir')).resolves.toBe('/tmp/x/Vimo AI/logs');
    await expect(invoke('update_app_lang', { lang: 'zh' })).resolves.toBeNull();

    const [first, second] = fake.requests;
    expect(first).toMatchObject({ cmd: 'app_log_dir', args: {} });
    expect(second).toMatchObject({ cmd: 'update_app_lang', args: { lang: 'zh' } });
    expect(second!.id).toBeGreaterThan(first!.id);
  });

  it.each([
    ['a text error', 'no change'],
    ['a JSON error object', { HttpRequestError: { ServerNotFound: { id: 'x' } } }],
    ['an empty text', ''],
  ])('rejects with the core error as answered: %s', async (_, error) => {
    fake.on('change_autostart', () => {
      throw new CoreError(error);
    });
    await expect(invoke('change_autostart', { open: true })).rejects.toStrictEqual(error);
  });

  it('rejects an unknown command with the core refusal', async () => {
    await expect(invoke('no_such_command')).rejects.toBe('unknown command: no_such_command');
  });

  it.each<[string, (r: BridgeRequest) => unknown]>([
    ['not an object', () => 42],
    ['no ok field', (r) => ({ id: r.id, value: 1 })],
    ['not JSON text', () => '{oops'],
    ['another request id', (r) => ({ id: r.id + 1, ok: true, value: 1 })],
  ])('rejects a malformed reply with a BridgeError: %s', async (_, reply) => {
    installTransport(rawTransport(reply));
    await expect(invoke('app_log_dir')).rejects.toBeInstanceOf(BridgeError);
  });

  it('accepts a reply given as JSON text and a missing value as null', async () => {
    installTransport(rawTransport((r) => JSON.stringify({ id: r.id, ok: true })));
    await expect(invoke('hide_vimo')).resolves.toBeNull();
  });

  it('passes transport failures through as rejections', async () => {
    installTransport({
      kind: 'loopback',
      send: () => Promise.reject(new BridgeError('refused')),
      subscribe: () => () => {},
    });
    await expect(invoke('app_log_dir')).rejects.toThrow('refused');
  });
});

describe('listen', () => {
  afterEach(() => {
    installTransport(null);
  });

  it('delivers {event, payload} by name until unlistened', () => {
    const fake = new FakeTransport();
    installTransport(fake);
    const handler = vi.fn();
    const other = vi.fn();

    const unlisten = listen('show-vimo', handler);
    listen('selection-enabled', other);
    fake.emit('show-vimo', { visible: true });
    unlisten();
    unlisten();
    fake.emit('show-vimo', null);

    expect(handler).toHaveBeenCalledOnce();
    expect(handler).toHaveBeenCalledWith({ event: 'show-vimo', payload: { visible: true } });
    expect(other).not.toHaveBeenCalled();
    expect(fake.listenerCount).toBe(1);
  });
});
