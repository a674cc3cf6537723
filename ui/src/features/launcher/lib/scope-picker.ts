// The scope pickers of the chat tools (data sources, tool servers): the records a
// server offers, in pages of nine under an "all" row.

export interface ScopeRecord {
  id: string;
  name?: string;
  icon?: string;
  connector?: { id?: string; icon?: string };
  [field: string]: unknown;
}

export const kPageSize = 9;

// Only the records the assistant allows (`ids` without "*" narrows the list).
export function allowedRecords(records: readonly ScopeRecord[], ids: unknown): ScopeRecord[] {
  if (!Array.isArray(ids) || ids.length === 0 || ids.includes('*')) return [...records];
  return records.filter((r) => ids.includes(r.id));
}

export function pageCount(records: readonly unknown[]): number {
  return Math.max(1, Math.ceil(records.length / kPageSize));
}

export function pageOf<T>(records: readonly T[], page: number): T[] {
  return records.slice((page - 1) * kPageSize, page * kPageSize);
}

// The "all" row toggles the records of the shown page only.
export function toggleAll(selected: readonly string[], page: readonly ScopeRecord[]): string[] {
  const ids = page.map((r) => r.id);
  const allOn = ids.every((id) => selected.includes(id));
  return allOn ? selected.filter((id) => !ids.includes(id)) : [...selected, ...ids.filter((id) => !selected.includes(id))];
}

export function toggleOne(selected: readonly string[], id: string): string[] {
  return selected.includes(id) ? selected.filter((x) => x !== id) : [...selected, id];
}

// The digit badge of a row of the page: "1" to "9", then "0".
export const digitOf = (row: number) => String((row + 1) % 10);
