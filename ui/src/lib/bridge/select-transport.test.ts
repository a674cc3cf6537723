import { describe, expect, it } from 'vitest';

import { LoopbackTransport } from './loopback-transport';
import { NativeTransport } from './native-transport';
import {
  kTokenStorageKey,
  loopbackToken,
  selectTransport,
  type StartEnvironment,
} from './select-transport';

function memoryStorage(initial: Record<string, string> = {}) {
  const data = new Map(Object.entries(initial));
  return {
    data,
    getItem: (k: string) => data.get(k) ?? null,
    setItem: (k: string, v: string) => void data.set(k, v),
  };
}

describe('selectTransport', () => {
  it('uses the native handler when the desktop program announced it', () => {
    const env: StartEnvironment = {
      __VIMO_BRIDGE__: { transport: 'native', token: 'abc' },
      location: { search: '?vimo_token=ignored' },
      sessionStorage: memoryStorage(),
    };
    const transport = selectTransport(env);
    expect(transport).toBeInstanceOf(NativeTransport);
    expect(typeof env.__vimo_event).toBe('function');
  });

  it.each([
    ['no announcement', undefined],
    ['an announcement without a token', { transport: 'native' as const }],
    ['another transport name', { transport: 'other', token: 't' }],
  ])('falls back to the loopback bridge with %s', (_, announcement) => {
    const env = {
      __VIMO_BRIDGE__: announcement,
      location: { search: '' },
    } as StartEnvironment;
    expect(selectTransport(env)).toBeInstanceOf(LoopbackTransport);
  });
});

describe('loopbackToken', () => {
  it.each([
    ['the query token, and keeps it', '?vimo_token=q1', {}, 'q1', 'q1'],
    ['the stored token when the address has none', '?tab=x', { [kTokenStorageKey]: 's1' }, 's1', 's1'],
    ['the query token over a stale stored one', '?vimo_token=new', { [kTokenStorageKey]: 'old' }, 'new', 'new'],
    ['nothing without either', '', {}, null, undefined],
  ])('takes %s', (_, search, stored, expected, kept) => {
    const storage = memoryStorage(stored);
    expect(loopbackToken({ location: { search }, sessionStorage: storage })).toBe(expected);
    expect(storage.data.get(kTokenStorageKey)).toBe(kept);
  });

  it('still works when session storage throws', () => {
    const broken = {
      getItem: () => {
        throw new Error('denied');
      },
      setItem: () => {
        throw new Error('denied');
      },
    };
    expect(loopbackToken({ location: { search: '?vimo_token=t' }, sessionStorage: broken })).toBe('t');
    expect(loopbackToken({ location: { search: '' }, sessionStorage: broken })).toBeNull();
  });
});
