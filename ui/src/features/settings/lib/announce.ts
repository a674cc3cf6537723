import { emitEvent } from '@/lib/events/emit';
import { kStampsKey, stampsFor } from '@/lib/stores/persisted';

interface Subscribable {
  subscribe: (listener: (state: object) => void) => () => void;
}

// A store's data fields (setters do not travel).
export function storeData(state: object): Record<string, unknown> {
  return Object.fromEntries(Object.entries(state).filter(([, v]) => typeof v !== 'function'));
}

// Announces every change of `store` to the other windows as `event` with the store's
// whole state, and beside it the stamps that date each persisted field's last change
// (the receivers take only what is newer than their own copy); returns the function
// that stops.
export function announceStore(store: Subscribable, event: string): () => void {
  return store.subscribe((state) => {
    const stamps = stampsFor(store);
    void emitEvent(event, stamps ? { ...storeData(state), [kStampsKey]: stamps } : storeData(state));
  });
}
