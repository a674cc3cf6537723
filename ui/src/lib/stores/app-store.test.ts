import { beforeEach, describe, expect, it } from 'vitest';

import { useAppStore } from './app-store';

describe('app-store', () => {
  beforeEach(() => {
    useAppStore.setState({ errors: [], language: 'en' });
  });

  it('keeps the five newest errors, newest first, with distinct ids', () => {
    const { addError } = useAppStore.getState();
    for (let i = 1; i <= 7; i++) addError(`e${i}`);

    const errors = useAppStore.getState().errors;
    expect(errors.map((e) => e.message)).toEqual(['e7', 'e6', 'e5', 'e4', 'e3']);
    expect(new Set(errors.map((e) => e.id)).size).toBe(5);
    expect(errors.every((e) => e.type === 'error' && /^\d+$/.test(e.id))).toBe(true);

    useAppStore.getState().removeError(errors[2]!.id);
    expect(useAppStore.getState().errors.map((e) => e.message)).toEqual(['e7', 'e6', 'e4', 'e3']);
  });

  it('persists only the persisted fields as {state, version: 0}, each with the stamp of its last change', () => {
    useAppStore.getState().setLanguage('zh');
    useAppStore.getState().addError('not persisted', 'warning');

    const stored = JSON.parse(localStorage.getItem('app-store')!) as { state: object; version: number; stamps: Record<string, number> };
    expect(stored).toEqual({
      state: {
        isDesktop: true,
        showTooltip: true,
        ssoRequestID: '',
        endpoint: 'https://cloud.vimo.invalid/',
        endpoint_http: 'https://cloud.vimo.invalid',
        language: 'zh',
      },
      version: 0,
      stamps: expect.any(Object) as unknown,
    });
    expect(Object.keys(stored.stamps).sort()).toEqual(Object.keys(stored.state).sort());
    expect(stored.stamps.language).toBeGreaterThan(0);
  });
});
