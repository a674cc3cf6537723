import type { BridgeEvent, EventHandler, Unlisten } from './protocol';

// How a hub keeps the events that arrive for a name nobody listens to yet. A page's
// components subscribe in effects after their first render, later than the core
// starts delivering, so during the page's start such events wait for the first
// listener of their name. Only for a while and only a few: a page that never listens
// for a name does not hoard its events.
export interface KeepLimits {
  // The most events kept of one name, and of all names together (each at least 1);
  // the oldest go first.
  perName: number;
  inAll: number;
  // How long after the hub is made (the page's start) events are kept; what is still
  // waiting then is dropped.
  forMs: number;
  // Names never kept: requests to act on what a view shows now, which a view that
  // opens later must not receive.
  never?: ReadonlySet<string>;
  now?: () => number;
}

export const kNeverKeptEvents: ReadonlySet<string> = new Set([
  // The action menu's requests to the store panel that is open; a panel opened
  // afterwards would install or remove an extension the user did not pick there.
  'install-extension',
  'uninstall-extension',
]);

export const kStartKeepLimits: KeepLimits = {
  perName: 16,
  inAll: 64,
  // Longer than a window may wait for the core's start-up before it renders.
  forMs: 30_000,
  never: kNeverKeptEvents,
};

interface HubOptions {
  onFirst?: () => void;
  onLast?: () => void;
  // Without limits, an event nobody listens to is dropped at once.
  keep?: KeepLimits;
}

// Fans pushed events out to the handlers registered by name. Both transports use
// one hub each; `onFirst` and `onLast` let the loopback transport open its event
// stream only while someone listens.
export class EventHub {
  private readonly handlers = new Map<string, Set<EventHandler>>();
  private count = 0;
  private keep: KeepLimits | undefined;
  private readonly keepUntil: number;
  // Waiting events of every name, oldest first.
  private kept: BridgeEvent[] = [];
  // Names that have had a listener: their events are no longer kept.
  private readonly heard = new Set<string>();

  constructor(private readonly hooks: HubOptions = {}) {
    this.keep = hooks.keep;
    this.keepUntil = this.keep ? this.now() + this.keep.forMs : 0;
  }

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
    if (this.keep) this.heard.add(event);
    if (++this.count === 1) this.hooks.onFirst?.();

    // What waited for this name is handed over before the subscription returns, so
    // that a listener set up in an effect takes it in that same effect.
    this.handOver(event, entry);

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
    if (!set || set.size === 0) {
      this.hold(event);
      return;
    }
    // Copy: a handler may unlisten (itself or another) while we iterate.
    for (const handler of [...set]) call(handler, event);
  }

  get size(): number {
    return this.count;
  }

  // How many events wait for a listener (all names).
  get waiting(): number {
    this.expire();
    return this.kept.length;
  }

  private now(): number {
    return (this.hooks.keep?.now ?? Date.now)();
  }

  // Ends keeping once the page's start is over.
  private expire(): boolean {
    if (this.keep && this.now() >= this.keepUntil) {
      this.keep = undefined;
      this.kept = [];
      this.heard.clear();
    }
    return this.keep !== undefined;
  }

  private hold(event: BridgeEvent): void {
    if (!this.expire() || this.heard.has(event.event) || this.keep!.never?.has(event.event)) return;
    const { perName, inAll } = this.keep!;
    let ofName = 0;
    for (const e of this.kept) if (e.event === event.event) ofName += 1;
    if (ofName >= perName) {
      this.kept.splice(this.kept.findIndex((e) => e.event === event.event), 1);
    } else if (this.kept.length >= inAll) {
      this.kept.shift();
    }
    this.kept.push(event);
  }

  // Gives the first listener of a name what waited for it, in order.
  private handOver(name: string, entry: EventHandler): void {
    if (this.kept.length === 0 || !this.expire()) return;
    const waiting = this.kept.filter((e) => e.event === name);
    if (waiting.length === 0) return;
    this.kept = this.kept.filter((e) => e.event !== name);
    for (const event of waiting) call(entry, event);
  }
}

function call(handler: EventHandler, event: BridgeEvent): void {
  try {
    handler(event);
  } catch (error) {
    // One faulty listener must not starve the others.
    console.error(`listener of "${event.event}" failed`, error);
  }
}
