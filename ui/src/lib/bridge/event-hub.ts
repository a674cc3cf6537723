import type { BridgeEvent, EventHandler, Unlisten } from './protocol';

// Fans pushed events out to the handlers registered by name. Both transports use
// one hub each; `onFirst` and `onLast` let the loopback transport open its event
// stream only while someone listens.
export class EventHub {
  private readonly handlers = new Map<string, Set<EventHandler>>();
  private count = 0;

  constructor(
    private readonly hooks: { onFirst?: () => void; onLast?: () => void } = {},
  ) {}

  subscribe(event: string, handler: EventHandler): Unlisten {
    // Wrap so that the same function registered twice is two listeners, each with
    // its own unlisten, as callers expect.
    const entry: EventHandler = (e) => handler(e);
    let set = this.handlers.get(event);
    if (!set) {
      set = new Set();
      this.handlers.set(event, set);
    }
    set.add(entry);
    if (++this.count === 1) this.hooks.onFirst?.();

    let active = true;
    return () => {
      if (!active) return;
      active = false;
      const current = this.handlers.get(event);
      current?.delete(entry);
      if (current && current.size === 0) this.handlers.delete(event);
      if (--this.count === 0) this.hooks.onLast?.();
    };
  }

  dispatch(event: BridgeEvent): void {
    const set = this.handlers.get(event.event);
    if (!set) return;
    // Copy: a handler may unlisten (itself or another) while we iterate.
    for (const handler of [...set]) {
      try {
        handler(event);
      } catch (error) {
        // One faulty listener must not starve the others.
        console.error(`listener of "${event.event}" failed`, error);
      }
    }
  }

  get size(): number {
    return this.count;
  }
}
