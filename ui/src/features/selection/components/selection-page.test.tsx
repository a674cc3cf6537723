import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { installTransport } from '@/lib/bridge/bridge';
import { attachSelectionStore, useSelectionStore } from '@/lib/stores/selection-store';
import { FakeTransport } from '@/testing/fake-transport';

import { autoHideDelay, kFallbackColour, kIconSetType, resolveIcon, toolbarWidth } from '@/features/selection/lib/toolbar';

import { SelectionPage } from './selection-page';
import { kToolbarSymbols } from './toolbar-symbol';

describe('toolbar rules', () => {
  it.each([
    [null, 5000],
    ['abc', 5000],
    ['0', 5000],
    ['-3', 5000],
    ['Infinity', 5000],
    ['', 5000],
    ['1200', 1200],
  ])('auto-hide delay stored as %j is %d ms', (stored, delay) => {
    expect(autoHideDelay({ getItem: () => stored })).toBe(delay);
  });

  it.each([
    ['an exact symbol name', { type: kIconSetType, name: 'Copy' }, { kind: 'symbol', name: 'Copy' }],
    ['a dashed name', { type: kIconSetType, name: 'file-text' }, { kind: 'symbol', name: 'FileText' }],
    ['an underscored name', { type: kIconSetType, name: 'bot_message square' }, { kind: 'symbol', name: 'BotMessageSquare' }],
    ['an unknown name', { type: kIconSetType, name: 'rocket' }, { kind: 'symbol', name: 'Search' }],
    ['a data image', { type: 'custom', dataUrl: 'data:image/png;base64,AA' }, { kind: 'image', src: 'data:image/png;base64,AA' }],
    ['a custom icon without data', { type: 'custom' }, { kind: 'symbol', name: 'Search', colour: kFallbackColour }],
    ['another kind', { type: 'emoji', name: 'x' }, { kind: 'symbol', name: 'Search', colour: kFallbackColour }],
  ])('an icon of %s', (_what, icon, shown) => {
    expect(resolveIcon(icon, kToolbarSymbols)).toEqual(shown);
  });

  it.each([
    [1200, false, 960],
    [100, false, 240],
    [500.2, false, 513],
    [1200, true, 640],
    [50, true, 160],
  ])('a row %d wide (icons only: %s) takes a window %d wide', (natural, iconsOnly, width) => {
    expect(toolbarWidth(natural, iconsOnly)).toBe(width);
  });
});

describe('SelectionPage', () => {
  let fake: FakeTransport;
  beforeEach(() => {
    vi.useFakeTimers();
    globalThis.history.pushState({}, '', '/ui/selection');
    localStorage.removeItem('selection_auto_hide_ms');
    fake = new FakeTransport()
      .on('shell_window_hide', () => null)
      .on('shell_window_set_size', () => null)
      .on('show_vimo', () => null)
      .on('shell_emit', () => null)
      .on('shell_log', () => null);
    installTransport(fake);
    useSelectionStore.setState({ selectionEnabled: true, iconsOnly: false, toolbarConfig: [] });
  });
  afterEach(() => {
    installTransport(null);
    vi.useRealTimers();
    globalThis.history.pushState({}, '', '/');
  });

  const select = async (payload: unknown) => {
    // eslint-disable-next-line @typescript-eslint/require-await -- an async act() settles the listener's promise
    await act(async () => fake.emit('selection-text', payload));
  };
  const toolbar = () => screen.queryByTestId('selection-toolbar');
  const settle = async (ms: number) => {
    await act(async () => {
      await vi.advanceTimersByTimeAsync(ms);
    });
  };

  it('shows the text it is sent, and hides for blanks or while switched off', async () => {
    render(<SelectionPage />);
    await settle(0);
    await select({ text: 'hello world' });
    expect(toolbar()?.getAttribute('data-text')).toBe('hello world');
    // The window fits the row (no layout here: the narrowest bar), one row high.
    expect(fake.calls('shell_window_set_size').map((c) => c.args)).toEqual([{ label: 'selection', width: 240, height: 32 }]);
    await select({ text: '  ' });
    expect(toolbar()).toBeNull();
    expect(fake.calls('shell_window_hide').at(-1)?.args).toEqual({ label: 'selection' });

    await select('plain text');
    expect(toolbar()?.getAttribute('data-text')).toBe('plain text');
    useSelectionStore.setState({ selectionEnabled: false });
    const hides = fake.calls('shell_window_hide').length;
    await select('more text');
    expect(toolbar()).toBeNull();
    expect(fake.calls('shell_window_hide').length).toBe(hides + 1);
  });

  it('takes a selection that arrived before it listened (its view loads after the window starts)', async () => {
    fake.on('get_selection_store', () => ({ selectionEnabled: true })).on('set_selection_enabled', () => null);
    const detach = attachSelectionStore();
    await settle(0);
    await select({ text: 'early bird' });
    render(<SelectionPage />);
    await settle(0);
    expect(toolbar()?.getAttribute('data-text')).toBe('early bird');
    detach();
  });

  it('hides itself after the default delay when the stored one is not a number', async () => {
    localStorage.setItem('selection_auto_hide_ms', 'abc');
    render(<SelectionPage />);
    await settle(0);
    await select('some text');
    await settle(4900);
    expect(toolbar()).not.toBeNull();
    await settle(100 + 150);
    expect(toolbar()).toBeNull();
    expect(fake.calls('shell_window_hide')).toHaveLength(1);
  });

  it('search shows the main window, then hands it the text, and hides', async () => {
    render(<SelectionPage />);
    await settle(0);
    await select('find me');
    fireEvent.click(screen.getByTestId('selection-action-search'));
    await settle(0);
    expect(fake.calls('show_vimo')).toHaveLength(1);
    expect(fake.calls('shell_emit')).toHaveLength(0);
    await settle(120);
    expect(fake.calls('shell_emit').map((c) => c.args)).toEqual([
      { event: 'selection-action', payload: { action: 'search', text: 'find me' } },
    ]);
    await settle(150);
    expect(toolbar()).toBeNull();
  });

  it('an ask button hands the text to the chat with its assistant, the configured buttons in order', async () => {
    useSelectionStore.setState({
      toolbarConfig: [
        { id: 'tr', label: 'Translate', icon: { type: kIconSetType, name: 'languages' }, action: { type: 'translate', assistantId: 'a1', assistantServerId: 's1' } },
        { id: 'cp', label: 'Copy', action: { type: 'copy' } },
      ],
    });
    render(<SelectionPage />);
    await settle(0);
    await select({ text: 'bonjour' });
    const labels = screen.getByTestId('selection-buttons').textContent;
    expect(labels).toBe('TranslateCopy');
    fireEvent.click(screen.getByTestId('selection-action-tr'));
    await settle(300);
    expect(fake.calls('shell_emit').map((c) => c.args)).toEqual([
      { event: 'selection-action', payload: { action: 'chat', text: 'bonjour', assistantId: 'a1', serverId: 's1' } },
    ]);
  });
});
