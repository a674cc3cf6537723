import { afterEach, describe, expect, it, vi } from 'vitest';

import { persistedStore, settersFor, stampsFor, takeFromOtherWindow } from './persisted';

// Changes of two windows meeting in one store. This test is "this window"; the other
// window writes local storage and its storage event arrives here, or it announces.

interface Demo {
  a: string;
  b: string;
  view: string;
  setA: (v: string) => void;
  setB: (v: string) => void;
}

let made = 0;
function makeStore(seed?: object) {
  const name = `merge-demo-${++made}`;
  if (seed) localStorage.setItem(name, JSON.stringify(seed));
  const fields = { a: 'a0', b: 'b0', view: 'v0' };
  const store = persistedStore<Demo>(name, (set) => ({ ...fields, ...settersFor(fields, set) }), ['a', 'b']);
  return { name, store };
}

const read = (name: string) => JSON.parse(localStorage.getItem(name) ?? 'null') as { state: Record<string, unknown>; stamps?: Record<string, number> } | null;

// The other window stores `state` with `stamps` over what is stored; its storage event
// arrives here.
function otherWindowStores(name: string, state: Record<string, unknown>, stamps?: Record<string, number>) {
  const oldValue = localStorage.getItem(name);
  const before = read(name);
  const value: Record<string, unknown> = { state: { ...before?.state, ...state }, version: 0 };
  if (stamps) value.stamps = { ...before?.stamps, ...stamps };
  const newValue = JSON.stringify(value);
  localStorage.setItem(name, newValue);
  window.dispatchEvent(new StorageEvent('storage', { key: name, oldValue, newValue }));
}

const kLongAgo = 1;
// Past every stamp this window has made or seen (the later one each time).
let future = Date.now() + 1e9;
const later = (): number => (future += 1e6);

afterEach(() => {
  localStorage.clear();
  vi.restoreAllMocks();
});

describe('merging other windows’ changes', () => {
  it.each([
    ['stored, older than the local change', 'storage', (): number | undefined => kLongAgo, 'mine'],
    ['stored, newer than the local change', 'storage', later, 'theirs'],
    ['announced, older than the local change', 'announce', (): number | undefined => kLongAgo, 'mine'],
    ['announced, newer than the local change', 'announce', later, 'theirs'],
    ['announced without a stamp, stored by the announcing window', 'unstamped', later, 'theirs'],
    // Stored differently: its storage event, newer or still on its way, decides.
    ['announced without a stamp, stored otherwise', 'unstamped', (): number | undefined => undefined, 'mine'],
  ] as const)('%s', (_, way, stamp, expected) => {
    const { name, store } = makeStore();
    store.getState().setA('mine');
    const s = stamp();
    if (way === 'unstamped' && s !== undefined) localStorage.setItem(name, JSON.stringify({ state: { a: 'theirs' }, version: 0, stamps: { a: s } }));
    const stored = localStorage.getItem(name);
    if (way === 'storage') otherWindowStores(name, { a: 'theirs' }, { a: s! });
    else takeFromOtherWindow(store, { a: 'theirs' }, way === 'announce' ? { a: s! } : undefined);
    expect(store.getState().a).toBe(expected);
    // Taking in never writes: the other window stored its change itself.
    if (way !== 'storage') expect(localStorage.getItem(name)).toBe(stored);
  });

  it("ignores the echo of this window's own earlier write after a newer local change", () => {
    const { name, store } = makeStore();
    store.getState().setA('first');
    const echo = { key: name, oldValue: null, newValue: localStorage.getItem(name) };
    store.getState().setA('second');
    window.dispatchEvent(new StorageEvent('storage', echo));
    expect(store.getState().a).toBe('second');
    expect(read(name)?.state.a).toBe('second');
  });

  it('takes only the fields it keeps, and reads stamp-less stored fields by what changed', () => {
    const { name, store } = makeStore();
    store.getState().setB('mine');
    // A value written without stamps: only the field it changed counts, as made now.
    otherWindowStores(name, { a: 'theirs', view: 'not kept', unknown: 1 });
    expect(store.getState()).toMatchObject({ a: 'theirs', b: 'mine', view: 'v0' });
    expect(store.getState()).not.toHaveProperty('unknown');
    // Unreadable text changes nothing.
    window.dispatchEvent(new StorageEvent('storage', { key: name, oldValue: null, newValue: 'not json' }));
    expect(store.getState().a).toBe('theirs');
  });

  it("writes each field's newest change over what is stored, keeping another window's newer one", () => {
    const { name, store } = makeStore();
    store.getState().setA('mine');
    // The other window's newer change of b is stored, and its event has not arrived yet.
    const stored = read(name)!;
    localStorage.setItem(name, JSON.stringify({ ...stored, state: { ...stored.state, a: 'old', b: 'theirs' }, stamps: { ...stored.stamps, a: kLongAgo, b: later() } }));
    store.getState().setA('mine again');
    expect(read(name)?.state).toEqual({ a: 'mine again', b: 'theirs' });
    // A stored field without a stamp: kept unless this window changed it since.
    localStorage.setItem(name, JSON.stringify({ state: { a: 'legacy', b: 'legacy' }, version: 0 }));
    store.getState().setB('mine');
    expect(read(name)?.state).toEqual({ a: 'legacy', b: 'mine' });
  });

  it('starts from the stored stamps, so an older announcement after start loses', () => {
    const t = later();
    const { name, store } = makeStore({ state: { a: 'stored' }, version: 0, stamps: { a: t } });
    expect(store.getState().a).toBe('stored');
    expect(stampsFor(store)).toEqual({ a: t, b: 0 });
    takeFromOtherWindow(store, { a: 'older', b: 'newer' }, { a: t - 1, b: 5 });
    expect(store.getState()).toMatchObject({ a: 'stored', b: 'newer' });
    // Starting wrote nothing; a change here is dated after everything seen.
    expect(read(name)).toEqual({ state: { a: 'stored' }, version: 0, stamps: { a: t } });
    store.getState().setB('mine');
    expect(stampsFor(store)!.b).toBeGreaterThan(t);
    // Read again over a value that is not JSON: the copy stays, and the next change is
    // still dated.
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    localStorage.setItem(name, 'not json');
    void store.persist.rehydrate();
    store.getState().setA('after');
    expect(stampsFor(store)!.a).toBeGreaterThan(t);
    expect(read(name)?.state.a).toBe('after');
  });

  it('picks the same one of two changes with equal stamps in every window', () => {
    const { store } = makeStore({ state: { a: 'x' }, version: 0, stamps: { a: 50 } });
    takeFromOtherWindow(store, { a: 'y' }, { a: 50 });
    expect(store.getState().a).toBe('y');
    takeFromOtherWindow(store, { a: 'x' }, { a: 50 });
    expect(store.getState().a).toBe('y');
  });
});
