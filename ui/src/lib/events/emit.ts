import { invoke, listen } from '@/lib/bridge/bridge';
import { EventHub } from '@/lib/bridge/event-hub';
import type { EventHandler, Unlisten } from '@/lib/bridge/protocol';

// Interface-level events: an event emitted by any window reaches every window, the
// emitter included. The shell carries them (`shell_emit`); while the shell cannot,
// the event still reaches this window's own listeners, so a window never loses its
// own announcements.
const local = new EventHub();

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

// Listens to an event from the core or any window; returns the function that stops.
export function listenEvent<P = unknown>(event: string, handler: EventHandler<P>): Unlisten {
  const fromCore = listen<P>(event, handler);
  const fromHere = local.subscribe(event, handler as EventHandler);
  return () => {
    fromCore();
    fromHere();
  };
}
