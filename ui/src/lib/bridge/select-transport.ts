import { LoopbackTransport } from './loopback-transport';
import { NativeTransport, type NativeBridgeInfo, type NativeHost } from './native-transport';
import type { Transport } from './protocol';

export const kTokenQueryParameter = 'vimo_token';
export const kTokenStorageKey = 'vimo-bridge-token';

export interface StartEnvironment extends NativeHost {
  __VIMO_BRIDGE__?: Partial<NativeBridgeInfo>;
  location: { search: string; origin?: string };
  sessionStorage?: Pick<Storage, 'getItem' | 'setItem'>;
}

// Picks the transport once, when the page starts: the native handler when the
// desktop program announced it, else the loopback bridge of `vimo-host`.
export function selectTransport(env: StartEnvironment): Transport {
  const native = env.__VIMO_BRIDGE__;
  if (native && native.transport === 'native' && typeof native.token === 'string') {
    return new NativeTransport(env, native.token);
  }
  return new LoopbackTransport({ token: loopbackToken(env) });
}

// The token comes with the first address (`?vimo_token=`); it is kept for the tab in
// session storage so that later routes and reloads, whose addresses lack it, still
// work. A token in the address wins over a stored one: a restarted host has a new one.
export function loopbackToken(env: StartEnvironment): string | null {
  const fromQuery = new URLSearchParams(env.location.search).get(kTokenQueryParameter);
  if (fromQuery) {
    try {
      env.sessionStorage?.setItem(kTokenStorageKey, fromQuery);
    } catch {
      // Storage may be disabled; the token still works for this page.
    }
    return fromQuery;
  }
  try {
    return env.sessionStorage?.getItem(kTokenStorageKey) ?? null;
  } catch {
    return null;
  }
}
