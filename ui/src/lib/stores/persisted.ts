import { create, type StateCreator, type StoreApi } from 'zustand';
import { persist, type PersistStorage, type StorageValue } from 'zustand/middleware';

type Fields = Record<string, unknown>;
type Stamps = Record<string, number>;

// Stored beside "state" and "version": the stamp of each field's last change.
export const kStampsKey = 'stamps';

// Stamps order the changes of one field across windows: the time of the change in
// milliseconds, moved past every stamp this window has seen, so a change made here
// is newer than everything this window knows of.
let clock = 0;
function nextStamp(): number {
  clock = Math.max(Date.now(), clock + 1);
  return clock;
}
function observe(stamp: number): void {
  if (stamp > clock) clock = stamp;
}

interface Change {
  stamp: number;
  value: unknown;
}

// Whether change `a` of a field is newer than `b`. Equal stamps (two windows in the
// same millisecond) are ordered by the value's text, so every window picks the same.
export function isNewer(a: Change, b: Change): boolean {
  if (a.stamp !== b.stamp) return a.stamp > b.stamp;
  return text(a.value) > text(b.value);
}

interface Merger {
  // Lays changes another window made over this window's copy: a field is taken when
  // its change is newer than the copy's. Without `stamps` the change is dated by the
  // stored value when that holds it, else left to the storage event; with nothing
  // stored (local storage cannot be reached) it counts as made now.
  take: (changed: Fields, stamps?: Stamps) => void;
  stamps: () => Stamps;
}
const mergers = new WeakMap<object, Merger>();

// Creates a store whose `keys` are kept in local storage under `name` as
// {"state": {...}, "version": 0, "stamps": {...}}. The stored fields are read at once
// when the store is made and laid over the defaults (stored fields win, missing ones
// keep the default). A stored value that is not JSON leaves the defaults; without local
// storage the store lives in memory (with a console warning).
//
// Every window holds its own copy, and all of them share the key. Each field carries
// the stamp of its last change, so the newest change of each field wins wherever it
// meets an older one: a window writes, field by field, the newer of its copy and what
// is stored; it takes in what another window stored (the storage event) or announced
// (`takeFromOtherWindow`) only where that is newer than its copy, and taking in writes
// nothing: the window that made the change has stored it.
export function persistedStore<T extends object>(
  name: string,
  initializer: StateCreator<T>,
  keys: readonly (keyof T)[],
) {
  const fields = keys as readonly string[];
  if (fields.includes(kStampsKey)) throw new Error(`${name}: "${kStampsKey}" cannot be a field`);
  // This window's copy of the persisted fields as last stamped, with the stamps.
  let shadow: Fields = {};
  let stamps: Stamps = {};
  // The copy as it was at this window's last write (or take): for stored fields that
  // carry no stamp, a field that differs from it was changed here since.
  let written: Fields = {};
  // The stamps of the value being read (hydration), then laid on the copy.
  let readStamps: Stamps | null = null;
  let hydrating = false;
  let taking = false;

  const storage: PersistStorage<T> = {
    getItem: (key) => {
      const value = readStored(key);
      readStamps = stampsOf(value);
      return value as StorageValue<T> | null;
    },
    setItem: (key, value) => {
      if (taking) return;
      const mine = value.state as Fields;
      const storedValue = readStored(key);
      const stored = stateOf(storedValue) ?? {};
      const storedStamps = stampsOf(storedValue);
      const next: Fields = {};
      const nextStamps: Stamps = {};
      for (const field of fields) {
        const ours: Change = { stamp: stamps[field] ?? 0, value: mine[field] };
        let keep = ours;
        if (has(stored, field)) {
          const stamp = storedStamps[field];
          const theirs = { stamp: stamp ?? 0, value: stored[field] };
          if (stamp === undefined) keep = same(written[field], mine[field]) ? theirs : ours;
          else if (isNewer(theirs, ours)) keep = theirs;
          if (keep === theirs && stamp === undefined) {
            next[field] = theirs.value;
            continue;
          }
        }
        next[field] = keep.value;
        nextStamps[field] = keep.stamp;
      }
      const stampsPart = Object.keys(nextStamps).length > 0 ? { [kStampsKey]: nextStamps } : {};
      writeStored(key, JSON.stringify({ state: next, version: value.version, ...stampsPart }));
      written = { ...mine };
    },
    removeItem: (key) => {
      try {
        localStorage.removeItem(key);
      } catch (error) {
        console.warn(`cannot remove the stored "${key}":`, error);
      }
    },
  };

  const store = create<T>()(
    persist(initializer, {
      name,
      version: 0,
      storage,
      partialize: (state) => {
        const kept: Partial<T> = {};
        for (const key of keys) kept[key] = state[key];
        return kept as T;
      },
      merge: (stored, current) => {
        // A new object even when nothing is taken, so the listener below sees the read.
        hydrating = true;
        if (typeof stored !== 'object' || stored === null || Array.isArray(stored)) return { ...current };
        const picked: Partial<T> = {};
        for (const key of keys) {
          if (Object.prototype.hasOwnProperty.call(stored, key)) picked[key] = (stored as T)[key];
        }
        return { ...current, ...picked };
      },
    }),
  );

  // The copy as read from storage: its fields carry the stored stamps.
  const adoptRead = (state: Fields) => {
    hydrating = false;
    shadow = pick(state, fields);
    written = { ...shadow };
    stamps = {};
    for (const field of fields) {
      stamps[field] = readStamps?.[field] ?? 0;
      observe(stamps[field]);
    }
    readStamps = null;
  };
  adoptRead(store.getState() as Fields);

  // Every change made in this window stamps the fields it changed. This listener comes
  // first, so the window's other listeners (its announcements) see the new stamps.
  store.subscribe((state) => {
    if (hydrating) return adoptRead(state as Fields);
    if (taking) return;
    for (const field of fields) {
      const value = (state as Fields)[field];
      if (same(shadow[field], value)) continue;
      shadow[field] = value;
      stamps[field] = nextStamp();
    }
  });

  const take = (changed: Fields, given?: Stamps) => {
    const current = store.getState() as Fields;
    const storedValue = given ? null : readStored(name);
    const taken: Fields = {};
    for (const [field, value] of Object.entries(changed)) {
      if (!fields.includes(field)) {
        // Not persisted: nothing to date it by; the copy takes it as it comes.
        if (!same(current[field], value)) taken[field] = value;
        continue;
      }
      let stamp = given?.[field];
      if (typeof stamp !== 'number') {
        // Dated by what the announcing window stored. Stored otherwise, the stored value
        // is either newer or not here yet: its storage event decides, not this.
        const stored = stateOf(storedValue);
        if (stored && has(stored, field) && !same(stored[field], value)) continue;
        stamp = (stored && stampsOf(storedValue)[field]) ?? nextStamp();
      }
      const theirs = { stamp, value };
      if (!isNewer(theirs, { stamp: stamps[field] ?? 0, value: current[field] })) continue;
      observe(stamp);
      stamps[field] = stamp;
      shadow[field] = value;
      written[field] = value;
      if (!same(current[field], value)) taken[field] = value;
    }
    if (Object.keys(taken).length === 0) return;
    taking = true;
    try {
      store.setState(taken as Partial<T>);
    } finally {
      taking = false;
    }
  };
  mergers.set(store, { take, stamps: () => ({ ...stamps }) });

  if (fields.length > 0 && typeof window !== 'undefined') {
    window.addEventListener('storage', (event) => {
      if (event.key !== name || event.newValue === null) return;
      const { changed, stamps: given } = storedChange(event.oldValue, event.newValue, fields);
      take(changed, given);
    });
  }
  return store;
}

// Lays fields another window announced over `store` (see `take` above); a store that is
// not persisted just takes them.
export function takeFromOtherWindow(store: Pick<StoreApi<unknown>, 'setState'>, changed: Fields, stamps?: unknown): void {
  const merger = mergers.get(store);
  if (merger) merger.take(changed, isStamps(stamps) ? stamps : undefined);
  else store.setState(changed);
}

// The stamps of a persisted store's fields in this window, to announce with them.
export function stampsFor(store: object): Stamps | undefined {
  return mergers.get(store)?.stamps();
}

// What a stored value written by another window brings: its fields among `fields` with
// their stamps. A field stored without a stamp counts only when it differs from the
// value it replaced, and is dated now.
export function storedChange(oldText: string | null, newText: string, fields: readonly string[]): { changed: Fields; stamps: Stamps } {
  const newValue = parse(newText);
  const next = stateOf(newValue);
  if (!next) return { changed: {}, stamps: {} };
  const nextStamps = stampsOf(newValue);
  const before = (oldText !== null && stateOf(parse(oldText))) || {};
  const changed: Fields = {};
  const stamps: Stamps = {};
  for (const field of fields) {
    if (!has(next, field)) continue;
    const stamp = nextStamps[field];
    if (stamp === undefined) {
      if (has(before, field) && same(before[field], next[field])) continue;
      stamps[field] = nextStamp();
    } else {
      stamps[field] = stamp;
    }
    changed[field] = next[field];
  }
  return { changed, stamps };
}

const has = (o: object, k: string) => Object.prototype.hasOwnProperty.call(o, k);
const pick = (o: Fields, keys: readonly string[]) => Object.fromEntries(keys.map((k) => [k, o[k]]));
const text = (v: unknown) => JSON.stringify(v) ?? '';
const same = (a: unknown, b: unknown) => a === b || text(a) === text(b);

function isStamps(value: unknown): value is Stamps {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function parse(text: string | null): unknown {
  if (text === null) return null;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return null;
  }
}

function stateOf(value: unknown): Fields | null {
  const state = (value as { state?: unknown } | null)?.state;
  return typeof state === 'object' && state !== null && !Array.isArray(state) ? (state as Fields) : null;
}

// The numeric stamps of a stored value (none for a value written without them).
function stampsOf(value: unknown): Stamps {
  const given = (value as Record<string, unknown> | null)?.[kStampsKey];
  const stamps: Stamps = {};
  if (!isStamps(given)) return stamps;
  for (const [field, stamp] of Object.entries(given)) {
    if (typeof stamp === 'number' && Number.isFinite(stamp)) stamps[field] = stamp;
  }
  return stamps;
}

// The stored value of `key`; null when there is none, it is not JSON, or local storage
// cannot be reached.
function readStored(key: string): unknown {
  let text: string | null;
  try {
    text = localStorage.getItem(key);
  } catch (error) {
    console.warn(`local storage cannot be reached, "${key}" lives in memory:`, error);
    return null;
  }
  const value = parse(text);
  if (text !== null && value === null) console.warn(`ignoring the stored "${key}": not JSON`);
  return value;
}

function writeStored(key: string, text: string): void {
  try {
    localStorage.setItem(key, text);
  } catch (error) {
    console.warn(`cannot store "${key}":`, error);
  }
}

// Field setters named `set` + the field's name with an upper-case first letter.
export type Setters<T> = {
  [K in keyof T & string as `set${Capitalize<K>}`]: (value: T[K]) => void;
};

export function settersFor<T extends object>(
  fields: T,
  set: (partial: Partial<T>) => void,
): Setters<T> {
  const setters: Record<string, (value: unknown) => void> = {};
  for (const key of Object.keys(fields)) {
    setters[`set${key.charAt(0).toUpperCase()}${key.slice(1)}`] = (value) =>
      set({ [key]: value } as Partial<T>);
  }
  return setters as Setters<T>;
}
