// The wire format shared by both transports (native message handler and loopback
// HTTP): one request per command call, one reply per request, events pushed by the
// core. See docs/bridge.md at the repository root.

export type JsonValue =
  | null
  | boolean
  | number
  | string
  | JsonValue[]
  | { [key: string]: JsonValue };

export type CommandArgs = Record<string, unknown>;

export interface BridgeRequest {
  id: number;
  cmd: string;
  args: CommandArgs;
}

export type BridgeReply =
  | { id?: number; ok: true; value: unknown }
  | { id?: number; ok: false; error: unknown };

export interface BridgeEvent<P = unknown> {
  event: string;
  payload: P;
}

export type EventHandler<P = unknown> = (event: BridgeEvent<P>) => void;
export type Unlisten = () => void;

// A way to the core. `send` resolves with the raw reply as the transport received
// it (validated by the caller) and rejects only when the request could not be
// carried at all; the core's own failures arrive as `ok: false` replies.
export interface Transport {
  readonly kind: 'native' | 'loopback';
  send(request: BridgeRequest): Promise<unknown>;
  subscribe(event: string, handler: EventHandler): Unlisten;
}

// A failure of the bridge itself (core unreachable, request refused, malformed
// reply), as opposed to an error the core answered with.
export class BridgeError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'BridgeError';
  }
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

// Checks a raw reply against the request it answers. A reply may arrive as the
// object itself or as its JSON text (the native handler may serialise it).
export function parseReply(raw: unknown, request: BridgeRequest): BridgeReply {
  let reply = raw;
  if (typeof reply === 'string') {
    try {
      reply = JSON.parse(reply);
    } catch {
      throw new BridgeError(`malformed reply to ${request.cmd}: not JSON`);
    }
  }
  if (!isObject(reply) || typeof reply.ok !== 'boolean') {
    throw new BridgeError(`malformed reply to ${request.cmd}: no "ok" field`);
  }
  if (reply.id !== undefined && reply.id !== request.id) {
    throw new BridgeError(
      `reply to ${request.cmd} carries id ${JSON.stringify(reply.id)}, expected ${request.id}`,
    );
  }
  if (reply.ok) return { ok: true, value: reply.value === undefined ? null : reply.value };
  return { ok: false, error: reply.error === undefined ? null : reply.error };
}

// Reads one pushed event; anything that is not {event: <text>, payload} is dropped
// by the caller (undefined here) rather than delivered half-formed.
export function parseEvent(raw: unknown): BridgeEvent | undefined {
  let event = raw;
  if (typeof event === 'string') {
    try {
      event = JSON.parse(event);
    } catch {
      return undefined;
    }
  }
  if (!isObject(event) || typeof event.event !== 'string') return undefined;
  return { event: event.event, payload: event.payload === undefined ? null : event.payload };
}
