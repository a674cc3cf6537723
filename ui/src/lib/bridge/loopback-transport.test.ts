import { describe, expect, it, vi } from 'vitest';

import { LoopbackTransport, type EventSourceLike } from './loopback-transport';
import { BridgeError } from './protocol';

const request = { id: 7, cmd: 'app_log_dir', args: {} };

function jsonResponse(status: number, body: unknown): Response {
  return new Response(typeof body === 'string' ? body : JSON.stringify(body), {
    status,
    headers: { 'Content-Type': 'application/json' },
  });
}

class FakeEventSource implements EventSourceLike {
  onmessage: ((message: { data: string }) => void) | null = null;
  onerror: ((error: unknown) => void) | null = null;
  closed = false;
  constructor(readonly url: string) {}
  close() {
    this.closed = true;
  }
}

describe('LoopbackTransport.send', () => {
  it('POSTs the request with the token header and returns the reply', async () => {
    const fetch = vi.fn(() => Promise.resolve(jsonResponse(200, { id: 7, ok: true, value: '/logs' })));
    const transport = new LoopbackTransport({ token: 'tok', baseUrl: 'http://127.0.0.1:9', fetch });

    await expect(transport.send(request)).resolves.toEqual({ id: 7, ok: true, value: '/logs' });

    expect(fetch).toHaveBeenCalledOnce();
    const [url, init] = fetch.mock.calls[0] as unknown as [string, RequestInit];
    expect(url).toBe('http://127.0.0.1:9/__vimo/invoke');
    expect(init.method).toBe('POST');
    expect((init.headers as Record<string, string>)['X-Vimo-Token']).toBe('tok');
    expect(JSON.parse(init.body as string)).toEqual(request);
  });

  it.each<[string, () => Promise<Response>, RegExp]>([
    ['a refusal (403)', () => Promise.resolve(jsonResponse(403, 'forbidden')), /refused app_log_dir/],
    ['a bad request (400)', () => Promise.resolve(jsonResponse(400, 'bad')), /HTTP 400/],
    ['an unreachable core', () => Promise.reject(new TypeError('Failed to fetch')), /could not be reached.*Failed to fetch/],
    ['a body that is not JSON', () => Promise.resolve(jsonResponse(200, '<html>')), /not JSON/],
  ])('turns %s into a BridgeError', async (_, answer, text) => {
    const transport = new LoopbackTransport({ token: 'tok', fetch: vi.fn(answer) });
    const failure = transport.send(request);
    await expect(failure).rejects.toBeInstanceOf(BridgeError);
    await expect(failure).rejects.toThrow(text);
  });

  it('fails without reaching the core when the page has no token', async () => {
    const fetch = vi.fn();
    const transport = new LoopbackTransport({ token: null, fetch });
    await expect(transport.send(request)).rejects.toThrow(/no bridge token/);
    expect(fetch).not.toHaveBeenCalled();
  });
});

describe('LoopbackTransport events', () => {
  function setUp() {
    const sources: FakeEventSource[] = [];
    const transport = new LoopbackTransport({
      token: 'a b&c',
      fetch: vi.fn(),
      createEventSource: (url) => {
        const source = new FakeEventSource(url);
        sources.push(source);
        return source;
      },
    });
    return { transport, sources };
  }

  it('opens one stream while someone listens and closes it after the last', () => {
    const { transport, sources } = setUp();
    expect(sources).toHaveLength(0);

    const stopA = transport.subscribe('a', () => {});
    const stopB = transport.subscribe('b', () => {});
    expect(sources).toHaveLength(1);
    expect(sources[0]!.url).toBe('/__vimo/events?token=a%20b%26c');

    stopA();
    expect(sources[0]!.closed).toBe(false);
    stopB();
    expect(sources[0]!.closed).toBe(true);

    transport.subscribe('a', () => {});
    expect(sources).toHaveLength(2);
  });

  it('delivers well-formed events by name and drops the rest', () => {
    const { transport, sources } = setUp();
    const onChunk = vi.fn();
    const onOther = vi.fn();
    vi.spyOn(console, 'error').mockImplementation(() => {});
    transport.subscribe('client-1', onChunk);
    transport.subscribe('other', onOther);
    const deliver = (data: string) => sources[0]!.onmessage!({ data });

    deliver(JSON.stringify({ event: 'client-1', payload: 'line 1' }));
    deliver('not json');
    deliver(JSON.stringify({ payload: 'no name' }));
    deliver(JSON.stringify({ event: 'client-1' }));

    expect(onChunk.mock.calls).toEqual([
      [{ event: 'client-1', payload: 'line 1' }],
      [{ event: 'client-1', payload: null }],
    ]);
    expect(onOther).not.toHaveBeenCalled();
  });

  it('keeps delivering to other listeners when one throws', () => {
    const { transport, sources } = setUp();
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const good = vi.fn();
    transport.subscribe('e', () => {
      throw new Error('listener bug');
    });
    transport.subscribe('e', good);
    sources[0]!.onmessage!({ data: JSON.stringify({ event: 'e', payload: 1 }) });
    expect(good).toHaveBeenCalledOnce();
  });
});
