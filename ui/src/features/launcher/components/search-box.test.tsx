import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { installTransport } from '@/lib/bridge/bridge';
import type { QueryHit } from '@/lib/commands/search/query-vimo-fusion';
import { useAppStore } from '@/lib/stores/app-store';
import { CoreError, FakeTransport } from '@/testing/fake-transport';

import { SearchBox } from './search-box';

const kCalculatorHit: QueryHit = {
  source: { type: 'local', id: 'Calculator', name: 'Calculator' },
  score: 1,
  document: {
    id: 'Calculator',
    category: 'Calculator',
    source: { name: 'Calculator' },
    payload: {
      query: { type: 'expression', value: '2*(3+4)' },
      result: { value: '14', toZh: '十四', toEn: 'fourteen' },
    },
  },
};

function titled(title: string, score: number): QueryHit {
  return { source: { type: 'local', id: 'apps', name: 'Applications' }, score, document: { id: title, title, source: { name: 'Applications' } } };
}

function type(text: string) {
  fireEvent.change(screen.getByTestId('search-input'), { target: { value: text } });
}

function selectedTitle(): string | null {
  return screen.queryByRole('option', { selected: true })?.textContent ?? null;
}

describe('SearchBox', () => {
  let fake: FakeTransport;
  let hits: QueryHit[];
  beforeEach(() => {
    hits = [titled('Terminal', 0.5), titled('Text Editor', 0.9), titled('Files', 0.7)];
    fake = new FakeTransport().on('query_vimo_fusion', () => ({ failed: [], hits, total_hits: hits.length }));
    installTransport(fake);
  });
  afterEach(() => {
    installTransport(null);
    useAppStore.setState({ errors: [], language: 'en' });
  });

  it('collapses quick typing into one request for the last text', async () => {
    render(<SearchBox delayMs={40} />);
    type('te');
    type('ter');
    await screen.findByText('Terminal');
    expect(fake.calls('query_vimo_fusion').map((r) => r.args)).toEqual([
      { from: 0, size: 10, queryStrings: { query: 'ter' }, queryTimeout: 500 },
    ]);
  });

  it('lists titles by score and moves the selection with the arrow keys, wrapping around', async () => {
    render(<SearchBox delayMs={0} />);
    type('t');
    await vi.waitFor(() => expect(selectedTitle()).toContain('Text Editor'));
    expect(screen.getAllByRole('option').map((o) => o.textContent)).toEqual([
      expect.stringContaining('Text Editor'),
      expect.stringContaining('Files'),
      expect.stringContaining('Terminal'),
    ]);
    const press = (key: string) => act(() => void fireEvent.keyDown(window, { key }));
    press('ArrowDown');
    expect(selectedTitle()).toContain('Files');
    press('ArrowDown');
    press('ArrowDown');
    expect(selectedTitle()).toContain('Text Editor');
    press('ArrowUp');
    expect(selectedTitle()).toContain('Terminal');
  });

  it.each([
    ['en', 'fourteen', 'Expression'],
    ['zh', '十四', '表达式'],
  ] as const)('shows the calculator result and its words (%s)', async (language, words, caption) => {
    useAppStore.setState({ language });
    hits = [kCalculatorHit];
    render(<SearchBox delayMs={0} />);
    type('2*(3+4)');
    expect((await screen.findByTestId('calculator-result')).textContent).toBe('14');
    expect(screen.getByTestId('calculator-words').textContent).toBe(words);
    if (language === 'en') expect(screen.getByTestId('calculator-card').textContent).toContain(caption);
  });

  it('keeps the results when a later search fails, and clears them for an empty text', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    render(<SearchBox delayMs={0} />);
    type('t');
    await screen.findByText('Terminal');
    fake.on('query_vimo_fusion', () => {
      throw new CoreError('search is down');
    });
    type('te');
    await vi.waitFor(() => expect(useAppStore.getState().errors).toHaveLength(1));
    expect(screen.getByText('Terminal')).toBeTruthy();
    type('');
    await vi.waitFor(() => expect(screen.queryAllByRole('option')).toHaveLength(0));
    expect(fake.calls('query_vimo_fusion')).toHaveLength(2);
  });

  it('drops a reply that arrives after the text changed', async () => {
    let release!: () => void;
    fake.on('query_vimo_fusion', (args) => {
      const text = (args.queryStrings as { query: string }).query;
      if (text === 'old') return new Promise((resolve) => (release = () => resolve({ failed: [], hits: [titled('Stale', 1)], total_hits: 1 })));
      return { failed: [], hits: [titled('Fresh', 1)], total_hits: 1 };
    });
    render(<SearchBox delayMs={0} />);
    type('old');
    await vi.waitFor(() => expect(fake.calls('query_vimo_fusion')).toHaveLength(1));
    type('new');
    await screen.findByText('Fresh');
    // eslint-disable-next-line @typescript-eslint/require-await -- an async act() also settles the promise chain release() starts
    await act(async () => release());
    expect(screen.queryByText('Stale')).toBeNull();
  });

  it('shows a banner when some sources failed', async () => {
    fake.on('query_vimo_fusion', () => ({ failed: [{ error: 'server A timed out' }], hits, total_hits: 3 }));
    render(<SearchBox delayMs={0} />);
    type('t');
    expect((await screen.findByTestId('search-failures')).getAttribute('title')).toBe('server A timed out');
  });
});
