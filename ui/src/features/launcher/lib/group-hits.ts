import type { QueryHit, QuerySource, SearchDocument } from '@/lib/commands/search/query-vimo-fusion';

// A document as the list shows it: with the query source it came from and its place
// in the shown list (0, 1, 2, … across every group).
export interface ShownDocument extends SearchDocument {
  querySource: QuerySource;
  index: number;
}

export interface GroupedHits {
  // The reply's hits by score, highest first (equal scores keep the reply's order).
  suggests: QueryHit[];
  // Group name (the document's source name) to its documents, groups in the order of
  // their best hit.
  searchData: Map<string, ShownDocument[]>;
  globalItemIndexMap: Map<number, ShownDocument>;
}

// Sorts, groups and numbers a reply's hits. A hit whose document names no source is
// in no group and is not shown.
export function groupHits(hits: readonly QueryHit[]): GroupedHits {
  const suggests = hits
    .filter((hit) => hit && typeof hit === 'object' && hit.document && typeof hit.document === 'object')
    .map((hit, at) => ({ hit, at }))
    .sort((a, b) => scoreOf(b.hit) - scoreOf(a.hit) || a.at - b.at)
    .map(({ hit }) => hit);
  const byGroup = new Map<string, QueryHit[]>();
  for (const hit of suggests) {
    const name = hit.document.source?.name;
    if (!name) continue;
    const list = byGroup.get(name);
    if (list) list.push(hit);
    else byGroup.set(name, [hit]);
  }
  const searchData = new Map<string, ShownDocument[]>();
  const globalItemIndexMap = new Map<number, ShownDocument>();
  for (const [name, list] of byGroup) {
    searchData.set(
      name,
      list.map((hit) => {
        const doc: ShownDocument = { ...hit.document, querySource: hit.source, index: globalItemIndexMap.size };
        globalItemIndexMap.set(doc.index, doc);
        return doc;
      }),
    );
  }
  return { suggests, searchData, globalItemIndexMap };
}

function scoreOf(hit: QueryHit): number {
  return typeof hit.score === 'number' && Number.isFinite(hit.score) ? hit.score : 0;
}

export interface CalculatorPayload {
  query: { type: string; value: string };
  result: { value: string; toZh: string; toEn: string };
}

export const isCalculator = (doc: SearchDocument | undefined) => doc?.category === 'Calculator';

// The calculator's payload, when the document is a calculator hit with a well-formed one.
export function calculatorPayload(document: SearchDocument | undefined): CalculatorPayload | null {
  if (!document || !isCalculator(document)) return null;
  const payload = document.payload as Partial<CalculatorPayload> | undefined;
  const query = payload?.query;
  const result = payload?.result;
  if (!query || !result || typeof result !== 'object' || typeof query !== 'object') return null;
  return {
    query: { type: String(query.type ?? ''), value: String(query.value ?? '') },
    result: { value: String(result.value ?? ''), toZh: String(result.toZh ?? ''), toEn: String(result.toEn ?? '') },
  };
}

// Where the selection goes on ArrowUp/ArrowDown. `withModifier` jumps to the first hit
// of the previous or next group, wrapping; otherwise one step, wrapping to the other
// end. With no selection either key selects the lowest index.
export function moveSelection(
  data: GroupedHits,
  current: number | null,
  key: 'ArrowUp' | 'ArrowDown',
  withModifier: boolean,
): number | null {
  const indexes = [...data.globalItemIndexMap.keys()].sort((a, b) => a - b);
  if (indexes.length === 0) return null;
  const lowest = indexes[0]!;
  const highest = indexes[indexes.length - 1]!;
  if (current === null || !data.globalItemIndexMap.has(current)) return lowest;
  if (withModifier) {
    const firsts = [...data.searchData.values()].map((list) => list[0]!.index);
    const group = groupOf(data, current);
    const at = Math.max(0, firsts.indexOf(group[0]!.index));
    const next = key === 'ArrowDown' ? (at + 1) % firsts.length : (at - 1 + firsts.length) % firsts.length;
    return firsts[next]!;
  }
  if (key === 'ArrowDown') return data.globalItemIndexMap.has(current + 1) ? current + 1 : lowest;
  return data.globalItemIndexMap.has(current - 1) ? current - 1 : highest;
}

export function groupOf(data: GroupedHits, index: number): ShownDocument[] {
  for (const list of data.searchData.values()) if (list.some((d) => d.index === index)) return list;
  return [];
}

// The index a digit opens with the modifier held: 1 → 0, …, 9 → 8, 0 → 9.
export function indexOfDigit(digit: string): number | null {
  if (!/^[0-9]$/.test(digit)) return null;
  return digit === '0' ? 9 : Number(digit) - 1;
}
