import { EventHub, kStartKeepLimits } from './event-hub';
import {
  BridgeError,
  parseEvent,
  type BridgeRequest,
  type EventHandler,
  type Transport,
  type Unlisten,
} from './protocol';

// What the desktop program injects at document start into its own page only.
export interface NativeBridgeInfo {
  transport: 'native';
  token: string;
}

interface NativeMessageHandler {
  postMessage(message: unknown): Promise<unknown>;
}

// The slice of `window` this transport touches; tests pass a plain object.
export interface NativeHost {
  webkit?: { messageHandlers?: { vimo?: NativeMessageHandler } };
  __vimo_event?: (event: unknown) => void;
}

// Commands go through the web view's script message handler `vimo` (which answers
// with the reply); the core delivers events by calling `window.__vimo_event`.
export class NativeTransport implements Transport {
  readonly kind = 'native' as const;
  private readonly hub = new EventHub({ keep: kStartKeepLimits });

  constructor(
    private readonly host: NativeHost,
    private readonly token: string,
  ) {
    host.__vimo_event = (raw: unknown) => {
      const event = parseEvent(raw);
      if (event) this.hub.dispatch(event);
      else console.error('dropped a malformed event from the core', raw);
    };
  }

  async send(request: BridgeRequest): Promise<unknown> {
    const handler = this.host.webkit?.messageHandlers?.vimo;
    if (!handler) throw new BridgeError('the native command bridge is not available');
    try {
      return await handler.postMessage({ token: this.token, ...request });
    } catch (error) {
      throw new BridgeError(`the core did not answer ${request.cmd}: ${describe(error)}`);
    }
  }

  subscribe(event: string, handler: EventHandler): Unlisten {
    return this.hub.subscribe(event, handler);
  }
}

function describe(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}
