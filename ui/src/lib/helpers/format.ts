const kUnits = ['B', 'KB', 'MB', 'GB', 'TB', 'PB', 'EB', 'ZB', 'YB'];

// "1.5KB": one decimal, no space; "0B" for anything that is not a positive number.
export function formatBytes(n: unknown): string {
  if (typeof n !== 'number' || !Number.isFinite(n) || n <= 0) return '0B';
  const e = Math.max(0, Math.floor(Math.log(n) / Math.log(1024)));
  return `${(n / 1024 ** e).toFixed(1)}${kUnits[e] ?? 'B'}`;
}

// "1.5 KB": at most two decimals, number and unit joined by `separator`.
export function formatFileSize(n: number, separator = ' '): string {
  if (!Number.isFinite(n) || n <= 0) return `0${separator}B`;
  const e = Math.min(kUnits.length - 1, Math.max(0, Math.floor(Math.log(n) / Math.log(1024))));
  return `${Number((n / 1024 ** e).toFixed(2))}${separator}${kUnits[e]}`;
}

// True for null or unset, blank text, an empty list and an object without keys.
export function isEmptyValue(value: unknown): boolean {
  if (value === null || value === undefined) return true;
  if (typeof value === 'string') return value.trim() === '';
  if (Array.isArray(value)) return value.length === 0;
  if (typeof value === 'object') return Object.keys(value).length === 0;
  return false;
}

// The `queryParams` of a server search: "key=value" texts, values unencoded, and one
// "filter=key:value" per filter value (list items URI-encoded).
export function buildQueryParams(params: Record<string, unknown>): string[] {
  const out: string[] = [];
  for (const [key, value] of Object.entries(params)) {
    if (key === 'filters' || isEmptyValue(value)) continue;
    out.push(`${key}=${String(value)}`);
  }
  const filters = params.filters;
  if (filters && typeof filters === 'object' && !Array.isArray(filters)) {
    for (const [key, value] of Object.entries(filters as Record<string, unknown>)) {
      if (isEmptyValue(value)) continue;
      if (Array.isArray(value)) {
        for (const item of value) out.push(`filter=${key}:${encodeURIComponent(String(item))}`);
      } else {
        out.push(`filter=${key}:${String(value)}`);
      }
    }
  }
  return out;
}

// A long address shortened for display: its first and last 20 characters.
export function shortenUrl(url: string): string {
  return url.length <= 40 ? url : `${url.slice(0, 20)}...${url.slice(-20)}`;
}
