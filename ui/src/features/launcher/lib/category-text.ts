import type { SearchDocument } from '@/lib/commands/search/query-vimo-fusion';

// The right-hand text of a row: the rich-category path, else category/subcategory,
// else who or when.
export function categoryText(doc: SearchDocument): { head: string; last?: string } | null {
  const rich = doc.rich_categories as { label?: string }[] | undefined;
  if (Array.isArray(rich) && rich.length > 0) {
    const labels = rich.map((r) => String(r?.label ?? ''));
    if (labels.length > 2) return { head: labels.slice(0, -1).join('/'), last: labels[labels.length - 1] };
    return { head: labels.join('/') };
  }
  if (doc.category) return { head: doc.subcategory ? `${doc.category}/${doc.subcategory}` : doc.category };
  const d = doc as {
    last_updated_by?: { user?: { username?: string } };
    owner?: { username?: string };
    updated?: string;
    created?: string;
    type?: string;
  };
  const other = d.last_updated_by?.user?.username ?? d.owner?.username ?? d.updated ?? d.created ?? d.type;
  return other ? { head: String(other) } : null;
}
