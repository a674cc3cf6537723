import { useEffect, useState } from 'react';

export const kSelectionSettleMs = 200;

// The selected position in a list of `count` rows. New rows (a new `items` array)
// clear the selection; it settles on the first row `kSelectionSettleMs` later.
// ArrowDown and ArrowUp, listened on the whole window, move it and wrap around at
// either end; with no selection either key selects the first row.
export function useListSelection<T>(items: readonly T[]): number | null {
  const [selected, setSelected] = useState<number | null>(null);
  const count = items.length;

  useEffect(() => {
    setSelected(null);
    if (count === 0) return;
    const timer = setTimeout(() => setSelected(0), kSelectionSettleMs);
    return () => clearTimeout(timer);
  }, [items, count]);

  useEffect(() => {
    if (count === 0) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'ArrowDown' && event.key !== 'ArrowUp') return;
      event.preventDefault();
      setSelected((current) => {
        if (current === null || current >= count) return 0;
        if (event.key === 'ArrowDown') return current + 1 < count ? current + 1 : 0;
        return current > 0 ? current - 1 : count - 1;
      });
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [count]);

  return selected;
}
