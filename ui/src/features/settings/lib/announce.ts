import { emitEvent } from '@/lib/events/emit';

interface Subscribable {
  subscribe: (listener: (state: object) => void) => () => void;
}

// A store's data fields (setters do not travel).
export function storeData(state: object): Record<string, unknown> {
  return Object.fromEntries(Object.entries(state).filter(([, v]) => typeof v !== 'function'));
}

// Announces every change of `store` to the other windows as `event` with the store's
// whole state; returns the function that stops.
export function announceStore(store: Subscribable, event: string): () => void {
  return store.subscribe((state) => void emitEvent(event, storeData(state)));
}
