import { EventHub } from '@/lib/bridge/event-hub';
import type {
  BridgeEvent,
  BridgeRequest,
  EventHandler,
  Transport,
  Unlisten,
} from '@/lib/bridge/protocol';

type Handler = (args: Record<string, unknown>, request: BridgeRequest) => unknown;

// What a handler throws for the core to refuse the call: the reply's `error` is
// `error` as given (the core answers text or JSON objects, not Error objects).
export class CoreError extends Error {
  constructor(readonly error: unknown) {
    super('the fake core refused the call');
  }
}

// An in-memory core: commands answer from a table of handlers (a returned value is
// an `ok` reply, a thrown `CoreError` an `ok: false` reply with its error, any other
// thrown value an `ok: false` reply with that value), unknown names are refused like
// the core refuses them, and `emit` pushes an event.
export class FakeTransport implements Transport {
  readonly kind = 'loopback' as const;
  readonly requests: BridgeRequest[] = [];
  private readonly hub = new EventHub();

  constructor(private readonly handlers: Record<string, Handler> = {}) {}

  on(cmd: string, handler: Handler): this {
    this.handlers[cmd] = handler;
    return this;
  }

  async send(request: BridgeRequest): Promise<unknown> {
    this.requests.push(request);
    const handler = this.handlers[request.cmd];
    if (!handler) return { id: request.id, ok: false, error: `unknown command: ${request.cmd}` };
    try {
      const value = await handler(request.args, request);
      return { id: request.id, ok: true, value: value ?? null };
    } catch (thrown) {
      return { id: request.id, ok: false, error: thrown instanceof CoreError ? thrown.error : thrown };
    }
  }

  subscribe(event: string, handler: EventHandler): Unlisten {
    return this.hub.subscribe(event, handler);
  }

  emit(event: string, payload: unknown): void {
    this.hub.dispatch({ event, payload } satisfies BridgeEvent);
  }

  get listenerCount(): number {
    return this.hub.size;
  }

  calls(cmd: string): BridgeRequest[] {
    return this.requests.filter((r) => r.cmd === cmd);
  }
}
