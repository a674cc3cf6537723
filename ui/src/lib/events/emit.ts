import { invoke, listen } from '@/lib/bridge/bridge';
import { EventHub } from '@/lib/bridge/event-hub';
import type { BridgeEvent, EventHandler, Unlisten } from '@/lib/bridge/protocol';

// Interface-level events: an event emitted by any window reaches every window, the
// emitter included. The shell carries them (`shell_emit`); while the shell cannot,
// the event still reaches this window's own listeners, so a window never loses its
// own announcements.
const local = new EventHub();
// This window's own listeners, by event: whether a kept event can go out at once.
const localListeners = new Map<string, number>();
// Kept events waiting for their first listener, by event: the latest of each.
const kept = new Map<string, BridgeEvent>();

export async function emitEvent(event: string, payload: unknown = null): Promise<void> {
  try {
    await invoke('shell_emit', { event, payload });
  } catch {
    local.dispatch({ event, payload });
  }
}

// An event for this window's own listeners only (one view handing over to another).
export function emitWindowEvent(event: string, payload: unknown = null): void {
  local.dispatch({ event, payload });
}

// An event for this window's own listeners that must not be lost while the view that
// listens is still loading (a request of the link the program was started with): with
// no listener, it waits, and the first listener to come receives it, once. A newer one
// of the same name replaces one still waiting.
export function emitKeptWindowEvent(event: string, payload: unknown = null): void {
  if ((localListeners.get(event) ?? 0) > 0) local.dispatch({ event, payload });
  else kept.set(event, { event, payload });
}

// Listens to an event from the core or any window; returns the function that stops.
// A kept event waiting for a listener is handed to this one before the call returns,
// as are the core's events of this name that came during the page's start before
// anyone listened for them (lib/bridge/event-hub.ts).
export function listenEvent<P = unknown>(event: string, handler: EventHandler<P>): Unlisten {
  const fromCore = listen<P>(event, handler);
  const fromHere = local.subscribe(event, handler as EventHandler);
  localListeners.set(event, (localListeners.get(event) ?? 0) + 1);
  const waiting = kept.get(event);
  if (waiting) {
    kept.delete(event);
    try {
      handler(waiting as BridgeEvent<P>);
    } catch (error) {
      console.error(`listener of "${event}" failed`, error);
    }
  }
  let active = true;
  return () => {
    if (!active) return;
    active = false;
    fromCore();
    fromHere();
    const left = (localListeners.get(event) ?? 1) - 1;
    if (left > 0) localListeners.set(event, left);
    else localListeners.delete(event);
  };
}
