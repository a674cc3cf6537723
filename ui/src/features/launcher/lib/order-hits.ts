import type { QueryHit, SearchDocument, QuerySource } from '@/lib/commands/search/query-vimo-fusion';

// A hit as the list shows it: its document, the query source it came from and its
// place in the shown list (0, 1, 2, … across every group).
export interface ShownHit {
  index: number;
  group: string;
  querySource: QuerySource;
  document: SearchDocument;
}

// Orders a reply's hits the way the list shows them: by score, highest first (equal
// scores keep the reply's order), then gathered by the name of the document's source
// so that groups follow their best hit. A hit whose document names no source belongs
// to no group and is left out.
export function orderHits(hits: readonly QueryHit[]): ShownHit[] {
  const sorted = hits
    .map((hit, at) => ({ hit, at }))
    .sort((a, b) => scoreOf(b.hit) - scoreOf(a.hit) || a.at - b.at)
    .map(({ hit }) => hit);
  const groups = new Map<string, QueryHit[]>();
  for (const hit of sorted) {
    const name = hit.document?.source?.name;
    if (!name) continue;
    const list = groups.get(name);
    if (list) list.push(hit);
    else groups.set(name, [hit]);
  }
  const shown: ShownHit[] = [];
  for (const [group, list] of groups) {
    for (const hit of list) {
      shown.push({ index: shown.length, group, querySource: hit.source, document: hit.document });
    }
  }
  return shown;
}

function scoreOf(hit: QueryHit): number {
  return typeof hit.score === 'number' && Number.isFinite(hit.score) ? hit.score : 0;
}

export interface CalculatorPayload {
  query: { type: string; value: string };
  result: { value: string; toZh: string; toEn: string };
}

// The calculator's payload, when the document is a calculator hit with a well-formed one.
export function calculatorPayload(document: SearchDocument): CalculatorPayload | null {
  if (document.category !== 'Calculator') return null;
  const payload = document.payload as Partial<CalculatorPayload> | undefined;
  const query = payload?.query;
  const result = payload?.result;
  if (!query || !result || typeof result !== 'object' || typeof query !== 'object') return null;
  return {
    query: { type: String(query.type ?? ''), value: String(query.value ?? '') },
    result: {
      value: String(result.value ?? ''),
      toZh: String(result.toZh ?? ''),
      toEn: String(result.toEn ?? ''),
    },
  };
}
