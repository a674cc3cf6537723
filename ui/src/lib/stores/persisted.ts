import { create, type StateCreator } from 'zustand';
import { createJSONStorage, persist } from 'zustand/middleware';

// Creates a store whose `keys` are kept in local storage under `name` as
// {"state": {...}, "version": 0}. The stored fields are read at once when the store is
// made and laid over the defaults (stored fields win, missing ones keep the default);
// every change rewrites the whole stored value. A stored value that is not JSON
// leaves the defaults; without local storage the store lives in memory (with a
// console warning from the storage layer).
export function persistedStore<T extends object>(
  name: string,
  initializer: StateCreator<T>,
  keys: readonly (keyof T)[],
) {
  return create<T>()(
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
