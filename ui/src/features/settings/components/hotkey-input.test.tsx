import { act, fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';

import { HotkeyInput } from './hotkey-input';

describe('HotkeyInput', () => {
  it.each([
    ['a function key alone completes at once', [['F5', 'F5']], false, 'F5'],
    ['a modifier and a key complete', [['Control', 'ControlLeft'], ['k', 'KeyK']], false, 'Control+K'],
    ['a key alone, then leaving, keeps the old hotkey', [['k', 'KeyK']], true, 'Alt+J'],
  ])('%s', (_name, keys, leave, reported) => {
    const onChange = vi.fn();
    render(<HotkeyInput value="Alt+J" placeholder="Record hotkey" onChange={onChange} />);
    const field = screen.getByTestId('hotkey-input');
    act(() => field.focus());
    expect(field.textContent).toBe('Record hotkey');
    for (const [key, code] of keys) fireEvent.keyDown(field, { key, code });
    if (leave) act(() => field.blur());
    expect(onChange).toHaveBeenCalledTimes(1);
    expect(onChange).toHaveBeenCalledWith(reported);
  });
});
