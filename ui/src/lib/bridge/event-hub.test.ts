import { describe, expect, it, vi } from 'vitest';

import { EventHub, type KeepLimits } from './event-hub';

function setUp(limits: Partial<KeepLimits> = {}) {
  let now = 1000;
  const hub = new EventHub({
    keep: { perName: 3, inAll: 5, forMs: 5000, never: new Set(['act-now']), now: () => now, ...limits },
  });
  const push = (event: string, payload: unknown = null) => hub.dispatch({ event, payload });
  const record = (name: string) => {
    const got: unknown[] = [];
    const stop = hub.subscribe(name, ({ payload }) => got.push(payload));
    return { got, stop };
  };
  return { hub, push, record, advance: (ms: number) => (now += ms) };
}

describe('EventHub keeps events that arrive before their first listener', () => {
  it('hands them to the first listener, in order, once; later events go to every listener', () => {
    const { push, record } = setUp();
    push('selection-action', 1);
    push('other', 'x');
    push('selection-action', 2);

    const first = record('selection-action');
    expect(first.got).toEqual([1, 2]);
    const second = record('selection-action');
    push('selection-action', 3);
    expect(first.got).toEqual([1, 2, 3]);
    expect(second.got).toEqual([3]);
    expect(record('other').got).toEqual(['x']);
  });

  it('keeps a few per name and in all, dropping the oldest first', () => {
    const { push, record } = setUp();
    for (const n of [1, 2, 3, 4]) push('a', n);
    for (const n of [1, 2, 3]) push('b', n); // 3 of a + 3 of b: the oldest a goes
    expect(record('a').got).toEqual([3, 4]);
    expect(record('b').got).toEqual([1, 2, 3]);
  });

  it('keeps nothing once the start is over, and drops what still waits then', () => {
    const { hub, push, record, advance } = setUp();
    push('late-listener', 1);
    advance(4999);
    expect(hub.waiting).toBe(1);
    advance(1);
    push('late-listener', 2);
    expect(hub.waiting).toBe(0);
    expect(record('late-listener').got).toEqual([]);
  });

  it('keeps none of a name that was listened to, nor of the names never kept', () => {
    const { hub, push, record } = setUp();
    record('stream-1').stop();
    push('stream-1', 'after its listener left');
    push('act-now', 'install');
    expect(hub.waiting).toBe(0);
    expect(record('stream-1').got).toEqual([]);
    expect(record('act-now').got).toEqual([]);
  });

  it('delivers nothing after unlisten', () => {
    const { hub, push, record } = setUp();
    push('n', 1);
    const listener = record('n');
    listener.stop();
    listener.stop();
    push('n', 2);
    expect(listener.got).toEqual([1]);
    expect(hub.size).toBe(0);
  });

  it('survives a listener that throws during the hand-over', () => {
    const { hub, push } = setUp();
    vi.spyOn(console, 'error').mockImplementation(() => {});
    push('n', 1);
    push('n', 2);
    const got: unknown[] = [];
    hub.subscribe('n', ({ payload }) => {
      got.push(payload);
      if (payload === 1) throw new Error('listener bug');
    });
    expect(got).toEqual([1, 2]);
  });

  it('keeps nothing without limits', () => {
    const hub = new EventHub();
    hub.dispatch({ event: 'n', payload: 1 });
    const handler = vi.fn();
    hub.subscribe('n', handler);
    expect(handler).not.toHaveBeenCalled();
  });
});
