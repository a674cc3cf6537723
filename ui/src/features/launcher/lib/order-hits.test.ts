import { describe, expect, it } from 'vitest';

import type { QueryHit } from '@/lib/commands/search/query-vimo-fusion';

import { calculatorPayload, orderHits } from './order-hits';

function hit(title: string, score: number, sourceName?: string): QueryHit {
  return {
    source: { type: 'local', id: sourceName ?? 'none', name: sourceName ?? '' },
    score,
    document: { id: title, title, source: sourceName ? { name: sourceName } : undefined },
  };
}

describe('orderHits', () => {
  it('sorts by score and gathers each source behind its best hit', () => {
    const shown = orderHits([hit('b1', 0.8, 'B'), hit('a2', 0.7, 'A'), hit('a1', 0.9, 'A')]);
    expect(shown.map((h) => [h.document.title, h.group, h.index])).toEqual([
      ['a1', 'A', 0],
      ['a2', 'A', 1],
      ['b1', 'B', 2],
    ]);
  });

  it('keeps the reply order for equal scores and leaves out hits without a source name', () => {
    const shown = orderHits([hit('x', 1, 'S'), hit('lost', 5), hit('y', 1, 'S')]);
    expect(shown.map((h) => h.document.title)).toEqual(['x', 'y']);
    expect(shown.map((h) => h.index)).toEqual([0, 1]);
  });
});

describe('calculatorPayload', () => {
  const payload = { query: { type: 'expression', value: '2*(3+4)' }, result: { value: '14', toZh: '十四', toEn: 'fourteen' } };

  it.each([
    ['a calculator hit', { category: 'Calculator', payload }, payload],
    ['another category', { category: 'Application', payload }, null],
    ['a calculator hit without a result', { category: 'Calculator', payload: { query: payload.query } }, null],
    ['a calculator hit without a payload', { category: 'Calculator' }, null],
  ])('reads %s', (_what, document, expected) => {
    expect(calculatorPayload(document)).toEqual(expected);
  });
});
