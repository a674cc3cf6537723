import { EventHub } from './event-hub';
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

export interface EventSourceLike {
  onmessage: ((message: { data: string }) => void) | null;
  onerror: ((error: unknown) => void) | null;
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
// one stream per page, open only while at least one listener exists.
export class LoopbackTransport implements Transport {
  readonly kind = 'loopback' as const;
  private readonly hub: EventHub;
  private readonly fetchImpl: typeof fetch;
  private readonly createEventSource: (url: string) => EventSourceLike;
  private source: EventSourceLike | null = null;

  constructor(private readonly options: LoopbackOptions) {
    this.fetchImpl = options.fetch ?? ((input, init) => globalThis.fetch(input, init));
    this.createEventSource =
      options.createEventSource ?? ((url) => new EventSource(url) as EventSourceLike);
    this.hub = new EventHub({
      onFirst: () => this.open(),
      onLast: () => this.close(),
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
    const url = `${this.options.baseUrl ?? ''}${kEventsPath}?token=${encodeURIComponent(this.options.token)}`;
    const source = this.createEventSource(url);
    source.onmessage = (message) => {
      const event = parseEvent(message.data);
      if (event) this.hub.dispatch(event);
      else console.error('dropped a malformed event from the core', message.data);
    };
    // The browser reconnects an event stream by itself; nothing to do but note it.
    source.onerror = () => console.warn('event stream from the core interrupted');
    this.source = source;
  }

  private close(): void {
    this.source?.close();
    this.source = null;
  }
}

function describe(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}
