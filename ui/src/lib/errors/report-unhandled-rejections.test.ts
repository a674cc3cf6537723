import { describe, expect, it, vi } from 'vitest';

import { reportUnhandledRejections } from './report-unhandled-rejections';

function rejection(reason: unknown): PromiseRejectionEvent {
  const event = new Event('unhandledrejection') as PromiseRejectionEvent;
  Object.defineProperty(event, 'reason', { value: reason });
  return event;
}

describe('reportUnhandledRejections', () => {
  it('writes the reason to the core log: text as is, objects as JSON, errors with their message', () => {
    const target = new EventTarget();
    const writeLog = vi.fn(() => Promise.resolve(null));
    const stop = reportUnhandledRejections(target, writeLog);

    target.dispatchEvent(rejection('plain text'));
    target.dispatchEvent(rejection({ code: 3 }));
    target.dispatchEvent(rejection(new TypeError('bad thing')));
    stop();
    target.dispatchEvent(rejection('after stop'));

    const texts = writeLog.mock.calls.map((call) => (call as unknown as [string])[0]);
    expect(texts.slice(0, 2)).toEqual(['plain text', '{"code":3}']);
    expect(texts[2]).toContain('bad thing');
    expect(texts).toHaveLength(3);
  });

  it('does not turn a failing log call into another unhandled rejection', async () => {
    const target = new EventTarget();
    const consoleError = vi.spyOn(console, 'error').mockImplementation(() => {});
    const writeLog = vi.fn(() => Promise.reject(new Error('no such command')));
    reportUnhandledRejections(target, writeLog);

    target.dispatchEvent(rejection('x'));
    await new Promise((resolve) => setTimeout(resolve, 0));

    expect(writeLog).toHaveBeenCalledOnce();
    expect(consoleError).toHaveBeenCalledWith('could not write to the core log', expect.any(Error), 'x');
  });
});
