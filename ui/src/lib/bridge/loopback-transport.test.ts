import { afterEach, describe, expect, it, vi } from 'vitest';

import { kEventsMissedEvent, kReopenDelayMs, LoopbackTransport, type EventSourceLike } from './loopback-transport';
import { BridgeError } from './protocol';

const request = { id: 7, cmd: 'app_log_dir', args: {} };

function jsonResponse(status: number, body: unknown): Response {
  return new Response(typeof body === 'string' ? body : JSON.stringify(body), {
    status,
    headers: { 'Content-Type': 'application/json' },
  });
}

class FakeEventSource implements EventSourceLike {
  onmessage: ((message: { data: string; lastEventId?: string }) => void) | null = null;
  onerror: ((error: unknown) => void) | null = null;
  readyState = 1;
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

  // An event as the browser hands it over: `id` is the stream's last event id then.
  const send = (source: FakeEventSource, id: string, event: string, payload: unknown = null) =>
    source.onmessage!({ data: JSON.stringify({ event, payload }), lastEventId: id });

  it('names the last event it saw when it opens its next stream, and takes each event once, in order', () => {
    const { transport, sources } = setUp();
    const got: unknown[] = [];
    const stop = transport.subscribe('n', ({ payload }) => got.push(payload));
    send(sources[0]!, '1', 'n', 1);
    send(sources[0]!, '2', 'n', 2);
    stop(); // a component unmounts and mounts again: the stream is replaced
    transport.subscribe('n', ({ payload }) => got.push(payload));
    expect(sources[1]!.url).toBe('/__vimo/events?token=a%20b%26c&last_event_id=2');
    send(sources[1]!, '2', 'n', 2); // one it had: dropped
    send(sources[1]!, '3', 'n', 3);
    send(sources[1]!, '3', 'n', 3);
    send(sources[1]!, '4', 'n', 4);
    expect(got).toEqual([1, 2, 3, 4]);
  });

  it('keeps an event of the stream that came before its first listener for that listener', () => {
    const { transport, sources } = setUp();
    transport.subscribe('theme-changed', () => {});
    send(sources[0]!, '1', 'selection-action', 'search');
    const got: unknown[] = [];
    transport.subscribe('selection-action', ({ payload }) => got.push(payload));
    send(sources[0]!, '2', 'selection-action', 'again');
    expect(got).toEqual(['search', 'again']);
  });

  it('passes on the notice of missed events, which carries no id of its own', () => {
    const { transport, sources } = setUp();
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const missed = vi.fn();
    transport.subscribe(kEventsMissedEvent, missed);
    transport.subscribe('n', () => {});
    send(sources[0]!, '5', 'n');
    send(sources[0]!, '5', kEventsMissedEvent, { count: 3 }); // the browser repeats the last id
    expect(missed.mock.calls).toEqual([[{ event: kEventsMissedEvent, payload: { count: 3 } }]]);
  });

  describe('when the browser gives a stream up', () => {
    afterEach(() => {
      vi.useRealTimers();
    });

    it('opens a new one from the last event it saw while someone listens', () => {
      vi.useFakeTimers();
      vi.spyOn(console, 'warn').mockImplementation(() => {});
      const { transport, sources } = setUp();
      transport.subscribe('n', () => {});
      send(sources[0]!, '7', 'n');
      sources[0]!.onerror!(new Event('error')); // interrupted: the browser reconnects it
      expect(sources).toHaveLength(1);
      sources[0]!.readyState = 2; // refused (503): the browser gave it up
      sources[0]!.onerror!(new Event('error'));
      expect(sources[0]!.closed).toBe(true);
      vi.advanceTimersByTime(kReopenDelayMs);
      expect(sources).toHaveLength(2);
      expect(sources[1]!.url).toMatch(/&last_event_id=7$/);

      // Refused again at once: the next try waits twice as long.
      sources[1]!.readyState = 2;
      sources[1]!.onerror!(new Event('error'));
      vi.advanceTimersByTime(kReopenDelayMs);
      expect(sources).toHaveLength(2);
      vi.advanceTimersByTime(kReopenDelayMs);
      expect(sources).toHaveLength(3);
    });

    it('opens none once nobody listens', () => {
      vi.useFakeTimers();
      vi.spyOn(console, 'warn').mockImplementation(() => {});
      const { transport, sources } = setUp();
      const stop = transport.subscribe('n', () => {});
      sources[0]!.readyState = 2;
      sources[0]!.onerror!(new Event('error'));
      stop();
      vi.advanceTimersByTime(kReopenDelayMs * 2);
      expect(sources).toHaveLength(1);
    });
  });
});
