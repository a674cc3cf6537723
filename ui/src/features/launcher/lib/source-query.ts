import type { SearchDocument } from '@/lib/commands/search/query-vimo-fusion';

export const kSourcePageSize = 20;

// The query strings of a source page: one source (or one rich category) only.
export function sourceQueryStrings(text: string, source: SearchDocument & { querySource?: { id?: string } }): Record<string, string> {
  const rich = source.rich_categories as { key?: string }[] | undefined;
  const strings: Record<string, string> =
    Array.isArray(rich) && rich.length > 0
      ? { query: text, rich_category: String(rich[0]?.key ?? '') }
      : { query: text, datasource: String(source.source?.id ?? ''), querysource: String(source.querySource?.id ?? '') };
  const main = (source as { main_extension_id?: unknown }).main_extension_id;
  if (typeof main === 'string' && main) strings.main_extension_id = main;
  return strings;
}

// Whether another page may exist after a page of `got` hits loaded at `from`.
export function hasMorePages(from: number, got: number, total: number): boolean {
  return got === kSourcePageSize && from + got < total;
}
