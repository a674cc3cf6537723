import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { useAppStore } from '@/lib/stores/app-store';

import { ErrorToast } from './error-toast';

describe('ErrorToast', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    useAppStore.setState({ errors: [], suppressErrors: false });
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it('shows the oldest kept error with a badge for the others', () => {
    render(<ErrorToast />);
    act(() => {
      for (let i = 1; i <= 7; i++) useAppStore.getState().addError(`e${i}`);
    });
    expect(screen.getByRole('alert').textContent).toContain('e3');
    expect(screen.getByTestId('error-toast-badge').textContent).toBe('+4');

    fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    expect(screen.getByRole('alert').textContent).toContain('e4');
  });

  it.each(['error', 'warning', 'info'] as const)('draws the %s symbol, so the toast reads as its message alone', (type) => {
    render(<ErrorToast />);
    act(() => useAppStore.getState().addError('open: No application', type));
    const toast = screen.getByRole('alert');
    expect(toast.textContent).toBe('open: No application');
    expect(toast.querySelectorAll('svg path')).toHaveLength(2);
  });

  it('shows nothing while errors are suppressed', () => {
    render(<ErrorToast />);
    act(() => {
      useAppStore.getState().addError('hidden');
      useAppStore.getState().setSuppressErrors(true);
    });
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('drops an entry between 3 and 4 seconds after it was raised', () => {
    render(<ErrorToast />);
    act(() => useAppStore.getState().addError('short-lived', 'warning'));

    act(() => {
      vi.advanceTimersByTime(3000);
    });
    expect(screen.getByRole('alert').textContent).toContain('short-lived');
    act(() => {
      vi.advanceTimersByTime(1000);
    });
    expect(screen.queryByRole('alert')).toBeNull();
  });
});
