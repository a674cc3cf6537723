import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';

import { dateGroupOf, groupSessions } from './history-groups';
import { HistoryPanel } from './history-panel';
import type { ChatRecord, HistoryPanelProps } from './types';

const session = (id: string, title: string, created = new Date().toISOString()): ChatRecord => ({ _id: id, _source: { id, title, created } });
const kChats = [session('a', 'Alpha'), session('b', 'Bravo'), session('c', 'Charlie')];

function renderPanel(overrides: Partial<HistoryPanelProps> = {}) {
  const props: HistoryPanelProps = {
    chats: kChats,
    active: kChats[0],
    onSearch: vi.fn(),
    onRefresh: vi.fn(),
    onSelect: vi.fn(),
    onRename: vi.fn(),
    onRemove: vi.fn(),
    ...overrides,
  };
  render(<HistoryPanel {...props} />);
  return props;
}

const key = (k: string) => act(() => void fireEvent.keyDown(window, { key: k }));
const highlighted = () => screen.getAllByTestId('history-row').filter((r) => r.dataset.highlighted).map((r) => r.dataset.sessionId);

describe('date groups', () => {
  // Local times, so the cases hold in any time zone.
  const now = new Date(2026, 5, 15, 8, 0);
  it.each([
    ['earlier the same day', new Date(2026, 5, 15, 0, 5), 'today'],
    ['23 hours ago, on the previous calendar day', new Date(2026, 5, 14, 9, 0), 'yesterday'],
    ['7 days ago', new Date(2026, 5, 8, 23, 0), 'last7Days'],
    ['8 days ago', new Date(2026, 5, 7, 12, 0), 'last30Days'],
    ['30 days ago', new Date(2026, 4, 16, 12, 0), 'last30Days'],
    ['40 days ago', new Date(2026, 4, 6, 12, 0), '2026-05'],
    ['a year ago', new Date(2025, 0, 2), '2025-01'],
  ])('%s', (_, created, group) => {
    expect(dateGroupOf(created.toISOString(), now)).toBe(group);
  });

  it('keeps the order in which each group first occurs', () => {
    const chats = [session('1', 'x', new Date(2026, 5, 15).toISOString()), session('2', 'y', new Date(2026, 1, 1).toISOString()), session('3', 'z', new Date(2026, 5, 15).toISOString())];
    expect(groupSessions(chats, now).map((g) => [g.group, g.chats.map((c) => c._id)])).toEqual([
      ['today', ['1', '3']],
      ['2026-02', ['2']],
    ]);
  });
});

describe('HistoryPanel', () => {
  it('moves the highlight with the arrow keys, wrapping at both ends, and Enter selects it', () => {
    const props = renderPanel();
    key('ArrowUp');
    expect(highlighted()).toEqual(['c']);
    key('ArrowDown');
    expect(highlighted()).toEqual(['a']);
    key('ArrowDown');
    key('Enter');
    expect(props.onSelect).toHaveBeenCalledWith(kChats[1]);
  });

  it('deletes the session the dialog names, even when the arrow keys are pressed while it is open', () => {
    const props = renderPanel();
    key('ArrowDown');
    key('ArrowDown');
    fireEvent.click(within(screen.getAllByTestId('history-row')[1]!).getByTestId('history-menu-button'));
    fireEvent.click(screen.getByTestId('history-menu-delete'));
    const dialog = screen.getByTestId('delete-chat-dialog');
    expect(dialog.textContent).toContain('This will delete "Bravo"');
    key('ArrowDown');
    key('ArrowDown');
    expect(highlighted()).toEqual(['b']);
    fireEvent.click(screen.getByTestId('delete-chat-confirm'));
    expect(props.onRemove).toHaveBeenCalledExactlyOnceWith('b');
    expect(screen.queryByTestId('delete-chat-dialog')).toBeNull();
  });

  it('names a session without a title by its first message, and Cancel deletes nothing', () => {
    const untitled: ChatRecord = { _id: 'u', _source: { id: 'u' }, messages: [{ _source: { message: 'how do I start?' } }] };
    const props = renderPanel({ chats: [untitled], active: untitled });
    fireEvent.click(screen.getByTestId('history-menu-button'));
    fireEvent.click(screen.getByTestId('history-menu-delete'));
    expect(screen.getByTestId('delete-chat-dialog').textContent).toContain('"how do I start?"');
    expect(document.activeElement).toBe(screen.getByTestId('delete-chat-cancel'));
    fireEvent.keyDown(screen.getByTestId('delete-chat-cancel'), { key: 'Enter' });
    expect(props.onRemove).not.toHaveBeenCalled();
    expect(screen.queryByTestId('delete-chat-dialog')).toBeNull();
  });

  it('renaming sends the title on Enter, unchanged or not, once', () => {
    const props = renderPanel();
    fireEvent.click(screen.getByTestId('history-menu-button'));
    fireEvent.click(screen.getByTestId('history-menu-rename'));
    const field = screen.getByTestId<HTMLInputElement>('history-rename');
    expect(field.value).toBe('Alpha');
    fireEvent.keyDown(field, { key: 'Enter' });
    fireEvent.blur(field);
    expect(props.onRename).toHaveBeenCalledExactlyOnceWith('a', 'Alpha');
    expect(props.onSelect).not.toHaveBeenCalled();
  });

  it('searches with the last text once typing pauses, and shows the empty picture without sessions', async () => {
    const props = renderPanel({ chats: [] });
    expect(screen.getByTestId('empty-history')).toBeTruthy();
    const field = screen.getByTestId('history-search');
    expect(document.activeElement).toBe(field);
    for (const text of ['t', 'tr', 'tri']) fireEvent.change(field, { target: { value: text } });
    await waitFor(() => expect(props.onSearch).toHaveBeenCalled());
    expect(props.onSearch).toHaveBeenCalledExactlyOnceWith('tri');
  });
});
