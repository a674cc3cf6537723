import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { iconKind } from '@/components/ui/item-icon';
import { installTransport } from '@/lib/bridge/bridge';
import { useSearchStore } from '@/lib/stores/search-store';
import { FakeTransport } from '@/testing/fake-transport';

import { SourcePage } from './source-page';

describe('SourcePage', () => {
  let fake: FakeTransport;
  beforeEach(() => {
    vi.spyOn(console, 'log').mockImplementation(() => {});
    const all = Array.from({ length: 45 }, (_, i) => ({
      source: { type: 'vimo-servers', id: 'srv', name: 'Server' },
      score: 1,
      document: { id: `d${i}`, title: `Doc ${i}`, source: { id: 'ds', name: 'Docs' }, size: i === 0 ? 2048 : 0, url: `https://example.com/${'x'.repeat(30)}` },
    }));
    fake = new FakeTransport().on('query_vimo_fusion', (args) => {
      const from = Number(args.from);
      return { failed: [], hits: all.slice(from, from + Number(args.size)), total_hits: all.length };
    });
    installTransport(fake);
    useSearchStore.setState({ sourceData: { id: 'd0', source: { id: 'ds', name: 'Docs' }, querySource: { type: 'vimo-servers', id: 'srv', name: 'Server' } } });
  });
  afterEach(() => {
    installTransport(null);
    useSearchStore.setState(useSearchStore.getInitialState());
  });

  it('loads 20, 20 and 5 hits as the list scrolls, then asks no more; the total stays 45', async () => {
    const { container } = render(<SourcePage input="doc" isChatMode={false} narrow={false} />);
    await waitFor(() => expect(screen.getAllByRole('option')).toHaveLength(20));
    expect(screen.getByTestId('source-total').textContent).toBe('45');
    const list = container.querySelector('.custom-scrollbar')!;
    fireEvent.scroll(list);
    await waitFor(() => expect(screen.getAllByRole('option')).toHaveLength(40));
    fireEvent.scroll(list);
    await waitFor(() => expect(screen.getAllByRole('option')).toHaveLength(45));
    fireEvent.scroll(list);
    expect(fake.calls('query_vimo_fusion').map((c) => [c.args.from, c.args.size])).toEqual([
      [0, 20],
      [20, 20],
      [40, 20],
    ]);
    expect(fake.calls('query_vimo_fusion')[0]?.args.queryStrings).toEqual({ query: 'doc', datasource: 'ds', querysource: 'srv' });
    expect(screen.getByTestId('source-total').textContent).toBe('45');
  });

  it('selects the first document and shows its detail: short address, size, no empty rows', async () => {
    render(<SourcePage input="doc" isChatMode={false} narrow={false} />);
    const detail = await screen.findByTestId('document-detail');
    await waitFor(() => expect(detail.textContent).toContain('Doc 0'));
    expect(detail.textContent).toContain('2.0KB');
    expect(detail.textContent).toContain('https://example.com/...xxxxxxxxxxxxxxxxxxxx');
    expect(detail.textContent).not.toContain('Created At');
    // Arrow keys stop at both ends.
    fireEvent.keyDown(window, { key: 'ArrowUp' });
    await waitFor(() => expect(screen.getAllByRole('option')[0]!.getAttribute('aria-selected')).toBe('true'));
  });
});

describe('iconKind', () => {
  it.each([
    ['https://x/i.png', false, 'url'],
    ['data:image/png;base64,AA', false, 'base64'],
    ['font_Store', false, 'font'],
    ['/assets/calculator.png', false, 'local'],
    ['/icons/app.png', false, 'splice'],
    ['/usr/share/icons/app.png', true, 'app'],
    ['firefox', false, 'default'],
    [undefined, false, 'default'],
  ] as const)('%s (app %s) is %s', (icon, isApp, kind) => expect(iconKind(icon, isApp)).toBe(kind));
});
