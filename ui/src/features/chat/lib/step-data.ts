// Reading the streamed texts of the reply's steps into what the step blocks show. A
// text that cannot be read leaves the step's previous data (the caller keeps it).

export interface QueryIntent {
  keyword?: string[];
  category?: string;
  intent?: string;
  query?: string[];
  suggestion?: string[];
  [field: string]: unknown;
}

export interface SourceEntry {
  title?: string;
  category?: string;
  url?: string;
  source?: { name?: string };
  [field: string]: unknown;
}

export interface PickedEntry {
  id: unknown;
  title: string;
  explain: string;
}

const stripQuotes = (text: string) => text.replace(/^"/, '').replace(/"$/, '');
const kJsonPart = /<JSON>([\s\S]*?)<\/JSON>/g;

const jsonParts = (text: string) => [...stripQuotes(text).matchAll(kJsonPart)].map((m) => m[1] ?? '');

// The last <JSON> part of a query-intent text, parsed.
export function readQueryIntent(text: string): QueryIntent {
  const parts = jsonParts(text);
  if (parts.length === 0) throw new Error('no <JSON> part');
  return JSON.parse(parts.at(-1) ?? '') as QueryIntent;
}

// The announced total and the list of a fetch-source text.
export function readFetchSource(text: string): { total: number; list: SourceEntry[] } {
  const total = /<Payload total=(\d+)>/.exec(text);
  const start = text.indexOf('[');
  const end = text.lastIndexOf(']');
  const list = start >= 0 && end > start ? (JSON.parse(text.slice(start, end + 1)) as unknown) : [];
  if (!Array.isArray(list)) throw new Error('the sources are not a list');
  return { total: total ? Number(total[1]) : list.length, list: list as SourceEntry[] };
}

// The last <JSON> part that is a list whose every element has `id`, `title` and `explain`.
export function readPickSource(text: string): PickedEntry[] | undefined {
  const parts = jsonParts(text);
  for (let i = parts.length - 1; i >= 0; i--) {
    try {
      const value = JSON.parse((parts[i] ?? '').replace(/<\/?think>/g, '').trim()) as unknown;
      if (Array.isArray(value) && value.every((e) => e && typeof e === 'object' && 'id' in e && 'title' in e && 'explain' in e)) {
        return value as PickedEntry[];
      }
    } catch {
      // The next part may qualify.
    }
  }
  return undefined;
}

// The entries of a deep-read text.
export const readDeepRead = (text: string) => (text.includes('&') ? text.split('&').filter((e) => e !== '') : [text]);
