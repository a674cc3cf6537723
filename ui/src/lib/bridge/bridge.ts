import {
  parseReply,
  type CommandArgs,
  type EventHandler,
  type Transport,
  type Unlisten,
} from './protocol';
import { selectTransport } from './select-transport';

// The page's one way to the core. The transport is chosen lazily on first use (the
// page's start), from the real `window`; tests install a fake with `installTransport`.

let transport: Transport | null = null;
let nextId = 1;

function current(): Transport {
  if (!transport) {
    transport = selectTransport(window);
  }
  return transport;
}

// Replaces the transport (tests, or a start-up that chose explicitly). Returns the
// previous one so a test can restore it.
export function installTransport(next: Transport | null): Transport | null {
  const previous = transport;
  transport = next;
  return previous;
}

export function transportKind(): Transport['kind'] {
  return current().kind;
}

// Calls a core command. Resolves with the reply's value; rejects with the core's
// error exactly as it answered it (a text or a JSON error object), or with a
// BridgeError when the request could not be carried.
export async function invoke<T = unknown>(cmd: string, args: CommandArgs = {}): Promise<T> {
  const request = { id: nextId++, cmd, args };
  const raw = await current().send(request);
  const reply = parseReply(raw, request);
  if (reply.ok) return reply.value as T;
  throw reply.error;
}

// Listens to a named event of the core; the handler receives {event, payload}.
// Returns the function that stops listening (calling it twice is harmless). Events
// of this name that arrived during the page's start while nobody listened for them
// are handed to the first listener, in order, before this returns.
export function listen<P = unknown>(event: string, handler: EventHandler<P>): Unlisten {
  return current().subscribe(event, handler as EventHandler);
}
