import { create, type StateCreator } from 'zustand';
import { createJSONStorage, persist } from 'zustand/middleware';

// Creates a store whose `keys` are kept in local storage under `name` as
// {"state": {...}, "version": 0}. The stored fields are read at once when the store is
// made and laid over the defaults (stored fields win, missing ones keep the default);
// every change rewrites the whole stored value. A stored value that is not JSON
// leaves the defaults; without local storage the store lives in memory (with a
// console warning from the storage layer).
//
// Every window keeps its own copy and rewrites the whole key from it, so each store
// also takes in what another window stored: the fields that window changed are laid
// over this window's copy, and this window's next write keeps them.
export function persistedStore<T extends object>(
  name: string,
  initializer: StateCreator<T>,
  keys: readonly (keyof T)[],
) {
  const store = create<T>()(
    persist(initializer, {
      name,
      version: 0,
      storage: createJSONStorage(() => safeLocalStorage()),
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
  if (keys.length > 0 && typeof window !== 'undefined') {
    window.addEventListener('storage', (event) => {
      if (event.key !== name || event.newValue === null) return;
      const changed = changedFields(event.oldValue, event.newValue, keys as readonly string[]);
      const current = store.getState() as Record<string, unknown>;
      const taken = Object.fromEntries(Object.entries(changed).filter(([key, value]) => JSON.stringify(current[key]) !== JSON.stringify(value)));
      if (Object.keys(taken).length > 0) store.setState(taken as Partial<T>);
    });
  }
  return store;
}

// The stored state's fields among `keys` that differ between two stored values (all
// of the new value's when the old one is missing or unreadable); none when the new
// value cannot be read.
export function changedFields(oldText: string | null, newText: string, keys: readonly string[]): Record<string, unknown> {
  const next = storedState(newText);
  if (!next) return {};
  const before = (oldText !== null && storedState(oldText)) || {};
  const changed: Record<string, unknown> = {};
  for (const key of keys) {
    if (!Object.prototype.hasOwnProperty.call(next, key)) continue;
    if (Object.prototype.hasOwnProperty.call(before, key) && JSON.stringify(before[key]) === JSON.stringify(next[key])) continue;
    changed[key] = next[key];
  }
  return changed;
}

function storedState(text: string): Record<string, unknown> | null {
  try {
    const value: unknown = JSON.parse(text);
    const state = (value as { state?: unknown } | null)?.state;
    return typeof state === 'object' && state !== null && !Array.isArray(state) ? (state as Record<string, unknown>) : null;
  } catch {
    return null;
  }
}

// Local storage whose reads never throw: a value that is not JSON counts as absent.
function safeLocalStorage(): Storage {
  const storage = globalThis.localStorage;
  return {
    get length() {
      return storage.length;
    },
    key: (i) => storage.key(i),
    clear: () => storage.clear(),
    removeItem: (k) => storage.removeItem(k),
    setItem: (k, v) => storage.setItem(k, v),
    getItem: (k) => {
      const text = storage.getItem(k);
      if (text === null) return null;
      try {
        JSON.parse(text);
        return text;
      } catch {
        console.warn(`ignoring the stored "${k}": not JSON`);
        return null;
      }
    },
  };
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
