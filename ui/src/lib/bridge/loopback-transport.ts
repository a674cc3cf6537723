import { EventHub, kStartKeepLimits } from './event-hub';
import {
  BridgeError,
  parseEvent,
  type BridgeRequest,
  type EventHandler,
  type Transport,
  type Unlisten,
} from './protocol';

export const kInvokePath = '/__vimo/invoke';
export const kEventsPath = '/__vimo/events';
export const kTokenHeader = 'X-Vimo-Token';
// What the core sends first on a stream when the page missed events it no longer keeps
// ({count: number | null}): whoever keeps state from events should read it again.
export const kEventsMissedEvent = 'events_missed';
// How long after the browser gave up a stream (an answer other than a stream, such as
// 503) the page opens a new one; the wait doubles while no event arrives, up to the most.
export const kReopenDelayMs = 1000;
const kMostReopenDelayMs = 30_000;
const kClosed = 2; // EventSource.CLOSED

export interface EventSourceLike {
  // `lastEventId`: the id of the last event of this stream that carried one.
  onmessage: ((message: { data: string; lastEventId?: string }) => void) | null;
  onerror: ((error: unknown) => void) | null;
  readonly readyState?: number;
  close(): void;
}

export interface LoopbackOptions {
  // null when the page was opened without a token: every call then fails clearly
  // without reaching the core.
  token: string | null;
  // Origin of the test host; the page is served by it, so relative paths ("") do.
  baseUrl?: string;
  fetch?: typeof fetch;
  createEventSource?: (url: string) => EventSourceLike;
}

// The bridge of the development and test binary `vimo-host`: commands are POSTed to
// /__vimo/invoke with the token in a header; events arrive as server-sent events,
// one stream per page, open only while at least one listener exists. The core numbers
// its events; the page keeps the last number it saw and names it when it opens its next
// stream (the browser does the same when it reconnects one), so that the events raised
// meanwhile follow, each once and in order.
export class LoopbackTransport implements Transport {
  readonly kind = 'loopback' as const;
  private readonly hub: EventHub;
  private readonly fetchImpl: typeof fetch;
  private readonly createEventSource: (url: string) => EventSourceLike;
  private source: EventSourceLike | null = null;
  private lastId: number | null = null;
  private reopenTimer: ReturnType<typeof setTimeout> | null = null;
  private reopenDelay = kReopenDelayMs;

  constructor(private readonly options: LoopbackOptions) {
    this.fetchImpl = options.fetch ?? ((input, init) => globalThis.fetch(input, init));
    this.createEventSource =
      options.createEventSource ?? ((url) => new EventSource(url) as EventSourceLike);
    this.hub = new EventHub({
      onFirst: () => this.open(),
      onLast: () => this.close(),
      keep: kStartKeepLimits,
    });
  }

  async send(request: BridgeRequest): Promise<unknown> {
    const token = this.requireToken(request.cmd);
    let response: Response;
    try {
      response = await this.fetchImpl(`${this.options.baseUrl ?? ''}${kInvokePath}`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', [kTokenHeader]: token },
        body: JSON.stringify(request),
      });
    } catch (error) {
      throw new BridgeError(`the core could not be reached for ${request.cmd}: ${describe(error)}`);
    }
    if (response.status === 403) {
      throw new BridgeError(`the core refused ${request.cmd}: the bridge token is not accepted`);
    }
    if (!response.ok) {
      throw new BridgeError(`the core answered ${request.cmd} with HTTP ${response.status}`);
    }
    try {
      return (await response.json()) as unknown;
    } catch {
      throw new BridgeError(`malformed reply to ${request.cmd}: not JSON`);
    }
  }

  subscribe(event: string, handler: EventHandler): Unlisten {
    return this.hub.subscribe(event, handler);
  }

  private requireToken(cmd: string): string {
    if (!this.options.token) {
      throw new BridgeError(
        `no bridge token for ${cmd}: open the address that vimo-host printed (with vimo_token)`,
      );
    }
    return this.options.token;
  }

  private open(): void {
    if (this.source || !this.options.token) return;
    let url = `${this.options.baseUrl ?? ''}${kEventsPath}?token=${encodeURIComponent(this.options.token)}`;
    if (this.lastId !== null) url += `&last_event_id=${this.lastId}`;
    const source = this.createEventSource(url);
    source.onmessage = (message) => this.receive(message);
    source.onerror = () => {
      if (this.source !== source) return;
      if (source.readyState !== kClosed) {
        // The browser reconnects by itself, naming the last event it saw.
        console.warn('event stream from the core interrupted');
        return;
      }
      console.warn(`event stream from the core refused; opening a new one in ${this.reopenDelay} ms`);
      source.close();
      this.source = null;
      this.reopenTimer = setTimeout(() => {
        this.reopenTimer = null;
        if (this.hub.size > 0) this.open();
      }, this.reopenDelay);
      this.reopenDelay = Math.min(this.reopenDelay * 2, kMostReopenDelayMs);
    };
    this.source = source;
  }

  private receive(message: { data: string; lastEventId?: string }): void {
    this.reopenDelay = kReopenDelayMs;
    const event = parseEvent(message.data);
    if (!event) {
      console.error('dropped a malformed event from the core', message.data);
      return;
    }
    // The notice of missed events carries no id of its own.
    if (event.event !== kEventsMissedEvent && message.lastEventId) {
      const id = Number(message.lastEventId);
      if (Number.isSafeInteger(id)) {
        if (this.lastId !== null && id <= this.lastId) return; // had it already
        this.lastId = id;
      }
    }
    if (event.event === kEventsMissedEvent) {
      console.warn('the page missed events from the core', JSON.stringify(event.payload));
    }
    this.hub.dispatch(event);
  }

  private close(): void {
    if (this.reopenTimer !== null) clearTimeout(this.reopenTimer);
    this.reopenTimer = null;
    this.source?.close();
    this.source = null;
  }
}

function describe(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}
