import { describe, expect, it, vi } from 'vitest';

import { NativeTransport, type NativeHost } from './native-transport';
import { BridgeError, type EventHandler } from './protocol';

describe('NativeTransport', () => {
  it('posts {token, id, cmd, args} to the vimo message handler', async () => {
    const postMessage = vi.fn(() => Promise.resolve({ id: 3, ok: true, value: 'v' }));
    const host: NativeHost = { webkit: { messageHandlers: { vimo: { postMessage } } } };
    const transport = new NativeTransport(host, 'secret');

    await expect(transport.send({ id: 3, cmd: 'show_vimo', args: {} })).resolves.toEqual({
      id: 3,
      ok: true,
      value: 'v',
    });
    expect(postMessage).toHaveBeenCalledWith({ token: 'secret', id: 3, cmd: 'show_vimo', args: {} });
  });

  it('fails clearly without a handler or when the handler throws', async () => {
    const missing = new NativeTransport({}, 't');
    await expect(missing.send({ id: 1, cmd: 'x', args: {} })).rejects.toBeInstanceOf(BridgeError);

    const broken = new NativeTransport(
      { webkit: { messageHandlers: { vimo: { postMessage: () => Promise.reject(new Error('gone')) } } } },
      't',
    );
    await expect(broken.send({ id: 1, cmd: 'x', args: {} })).rejects.toThrow(/did not answer x: gone/);
  });

  it('receives events through window.__vimo_event, as object or JSON text', () => {
    const host: NativeHost = {};
    const transport = new NativeTransport(host, 't');
    const handler = vi.fn<EventHandler>();
    vi.spyOn(console, 'error').mockImplementation(() => {});
    transport.subscribe('open_view_extension', handler);

    host.__vimo_event!({ event: 'open_view_extension', payload: ['t', 'i', 'u', null, null] });
    host.__vimo_event!(JSON.stringify({ event: 'open_view_extension', payload: 2 }));
    host.__vimo_event!(42);

    expect(handler.mock.calls.map(([e]) => e.payload)).toEqual([['t', 'i', 'u', null, null], 2]);
  });

  it('keeps an event that came before its first listener for that listener', () => {
    const host: NativeHost = {};
    const transport = new NativeTransport(host, 't');
    transport.subscribe('show-vimo', () => {});
    host.__vimo_event!({ event: 'selection-action', payload: { action: 'search', text: 'x' } });
    const handler = vi.fn<EventHandler>();
    transport.subscribe('selection-action', handler);
    expect(handler).toHaveBeenCalledWith({ event: 'selection-action', payload: { action: 'search', text: 'x' } });
  });
});
