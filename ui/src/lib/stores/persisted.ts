import { create, type StateCreator, type StoreApi } from 'zustand';
import { persist, type PersistStorage, type StorageValue } from 'zustand/middleware';

type Fields = Record<string, unknown>;

// Stores that take in another window's changes, with the way each takes them.
const takers = new WeakMap<object, (changed: Fields) => void>();

// Creates a store whose `keys` are kept in local storage under `name` as
// {"state": {...}, "version": 0}. The stored fields are read at once when the store is
// made and laid over the defaults (stored fields win, missing ones keep the default).
// A stored value that is not JSON leaves the defaults; without local storage the store
// lives in memory (with a console warning from the storage layer).
//
// Every window holds its own copy, and all of them share the key, so the newest change
// of each field wins: a window writes the fields it changed itself over what is stored
// (never its older copy of the others), and takes in the fields another window wrote
// (the storage event) or announced (takeFromOtherWindow) without writing them back.
// `seen` is the window's copy as it was at the last write or take: a field that differs
// from it was changed in this window since.
export function persistedStore<T extends object>(
  name: string,
  initializer: StateCreator<T>,
  keys: readonly (keyof T)[],
) {
  const fields = keys as readonly string[];
  let seen: Fields = {};

  const storage: PersistStorage<T> = {
    getItem: (key) => {
      return readStored(key) as StorageValue<T> | null;
    },
    setItem: (key, value) => {
      const mine = value.state as Fields;
      const stored = stateOf(readStored(key)) ?? {};
      const next: Fields = {};
      for (const field of fields) {
        const own = !has(seen, field) || !same(seen[field], mine[field]);
        next[field] = own || !has(stored, field) ? mine[field] : stored[field];
      }
      writeStored(key, JSON.stringify({ state: next, version: value.version }));
      seen = { ...mine };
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
        if (typeof stored !== 'object' || stored === null || Array.isArray(stored)) return current;
        const picked: Partial<T> = {};
        for (const key of keys) {
          if (Object.prototype.hasOwnProperty.call(stored, key)) picked[key] = (stored as T)[key];
        }
        return { ...current, ...picked };
      },
    }),
  );

  // The copy as read at creation (stored fields over the defaults).
  seen = pick(store.getState() as Fields, fields);

  // Fields another window changed: they count as stored already, so taking them writes
  // nothing of them back (an older copy written back would undo a newer change).
  const take = (changed: Fields) => {
    const current = store.getState() as Fields;
    const taken: Fields = {};
    for (const [field, value] of Object.entries(changed)) {
      if (fields.includes(field)) seen[field] = value;
      if (!same(current[field], value)) taken[field] = value;
    }
    if (Object.keys(taken).length > 0) store.setState(taken as Partial<T>);
  };
  takers.set(store, take);

  if (fields.length > 0 && typeof window !== 'undefined') {
    window.addEventListener('storage', (event) => {
      if (event.key !== name || event.newValue === null) return;
      take(changedFields(event.oldValue, event.newValue, fields));
    });
  }
  return store;
}

// Lays fields another window announced over `store`. For a persisted store they count
// as stored by that window, which wrote them; another store just takes them.
export function takeFromOtherWindow(store: Pick<StoreApi<unknown>, 'setState'>, changed: Fields): void {
  const take = takers.get(store);
  if (take) take(changed);
  else store.setState(changed);
}

// The fields among `fields` whose stored values differ between two stored texts (all of
// the new one's when the old one is missing or unreadable); none when the new one cannot
// be read.
export function changedFields(oldText: string | null, newText: string, fields: readonly string[]): Fields {
  const next = stateOf(parse(newText));
  if (!next) return {};
  const before = (oldText !== null && stateOf(parse(oldText))) || {};
  const changed: Fields = {};
  for (const field of fields) {
    if (!has(next, field)) continue;
    if (has(before, field) && same(before[field], next[field])) continue;
    changed[field] = next[field];
  }
  return changed;
}

const has = (o: Fields, k: string) => Object.prototype.hasOwnProperty.call(o, k);
const pick = (o: Fields, keys: readonly string[]) => Object.fromEntries(keys.map((k) => [k, o[k]]));
const same = (a: unknown, b: unknown) => a === b || JSON.stringify(a) === JSON.stringify(b);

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
