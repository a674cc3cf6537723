import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { useAppStore } from '@/lib/stores/app-store';

import { CoreSetting } from './core-setting';

// A send whose calls the test answers one by one.
function pendingCalls() {
  const calls: { value: string; ok: () => void; fail: (e: unknown) => void }[] = [];
  const send = (value: string) => new Promise<void>((ok, fail) => calls.push({ value, ok, fail }));
  return { calls, send };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

describe('a setting the core keeps', () => {
  beforeEach(() => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
  });
  afterEach(() => useAppStore.setState(useAppStore.getInitialState()));

  it('sends one call at a time, skips values overtaken while waiting, and ends on the last', async () => {
    const { calls, send } = pendingCalls();
    const restore = vi.fn();
    const setting = new CoreSetting<string>('a', send, restore, 'set_x');
    const done = setting.change('b');
    void setting.change('c');
    void setting.change('d');
    expect(calls.map((c) => c.value)).toEqual(['b']);
    calls[0]!.ok();
    await flush();
    expect(calls.map((c) => c.value)).toEqual(['b', 'd']);
    calls[1]!.ok();
    await done;
    expect(restore).not.toHaveBeenCalled();
    expect(useAppStore.getState().errors).toEqual([]);
  });

  it('a refusal is shown and puts back the last accepted value, unless a newer value waits', async () => {
    const { calls, send } = pendingCalls();
    const restore = vi.fn();
    const setting = new CoreSetting<string>('a', send, restore, 'set_x');
    setting.known('loaded');
    void setting.change('b');
    void setting.change('c');
    calls[0]!.fail('disk full');
    await flush();
    // "c" still goes out; nothing is put back while it may succeed.
    expect(restore).not.toHaveBeenCalled();
    expect(calls.map((c) => c.value)).toEqual(['b', 'c']);
    const done = setting.change('d');
    calls[1]!.ok();
    await flush();
    calls[2]!.fail({ code: 5 });
    await done;
    expect(restore.mock.calls).toEqual([['c']]);
    expect(useAppStore.getState().errors.map((e) => [e.type, e.message])).toEqual([
      ['error', '{"code":5}'],
      ['error', 'disk full'],
    ]);
  });

  it('a command the core does not do yet is not toasted', async () => {
    const restore = vi.fn();
    const setting = new CoreSetting<string>('a', () => Promise.reject(new Error('not available yet')), restore, 'set_x');
    await setting.change('b');
    expect(restore.mock.calls).toEqual([['a']]);
    expect(useAppStore.getState().errors).toEqual([]);
  });
});
