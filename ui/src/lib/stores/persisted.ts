import { create, type StateCreator } from 'zustand';
import { persist, type PersistStorage, type StorageValue } from 'zustand/middleware';

type Fields = Record<string, unknown>;

// Creates a store whose `keys` are kept in local storage under `name` as
// {"state": {...}, "version": 0}. The stored fields are read at once when the store is
// made and laid over the defaults (stored fields win, missing ones keep the default).
// A stored value that is not JSON leaves the defaults; without local storage the store
// lives in memory (with a console warning from the storage layer).
//
// Every window holds its own copy, and all of them share the key: a window writes the
// fields it changed itself over what is stored, never its older copy of the fields
// another window changed since, so every window's change of a field survives until a
// newer one. `seen` is the window's copy as it was at its last write: a field that
// differs from it was changed in this window since.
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

  return store;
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
