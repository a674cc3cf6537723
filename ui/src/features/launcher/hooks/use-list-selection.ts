import { useEffect, useState } from 'react';

export const kSelectionSettleMs = 200;

// A selected row, and the rows it was made in.
interface Selection<T> {
  items: readonly T[];
  index: number | null;
}

// The selected position in a list of `count` rows. New rows (a new `items` array)
// clear the selection; it settles on the first row `kSelectionSettleMs` later.
// ArrowDown and ArrowUp, listened on the whole window, move it and wrap around at
// either end; with no selection either key selects the first row.
export function useListSelection<T>(items: readonly T[]): number | null {
  const [selection, setSelection] = useState<Selection<T>>({ items, index: null });
  const count = items.length;

  useEffect(() => {
    if (count === 0) return;
    const timer = setTimeout(() => setSelection({ items, index: 0 }), kSelectionSettleMs);
    return () => clearTimeout(timer);
  }, [items, count]);

  useEffect(() => {
    if (count === 0) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'ArrowDown' && event.key !== 'ArrowUp') return;
      event.preventDefault();
      setSelection((previous) => {
        const current = previous.items === items ? previous.index : null;
        let index: number;
        if (current === null || current >= count) index = 0;
        else if (event.key === 'ArrowDown') index = current + 1 < count ? current + 1 : 0;
        else index = current > 0 ? current - 1 : count - 1;
        return { items, index };
      });
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [items, count]);

  // A selection made in other rows is no selection here.
  return selection.items === items ? selection.index : null;
}
