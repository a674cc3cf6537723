import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';

// The keys of an open picker: ↑ and ↓ move a highlight through `ids`, wrapping, from
// `start` (the current entry); Enter (unless a text area has the focus) picks the
// highlighted entry, and does nothing before an arrow key has highlighted one. Moving the mouse ends the keyboard highlight (`endKeys`).
export function usePickerKeys({ active, ids, start, onEnter }: { active: boolean; ids: readonly string[]; start: string | undefined; onEnter: (id: string) => void }) {
  const [highlight, setHighlight] = useState<string>();
  const latest = useRef({ ids, start, onEnter, highlight });
  // Updated as the render commits, so a key pressed right after a page turn sees it.
  useLayoutEffect(() => {
    latest.current = { ids, start, onEnter, highlight };
  });

  useEffect(() => {
    if (!active) {
      // A closed picker forgets its keyboard highlight.
      // eslint-disable-next-line react-hooks/set-state-in-effect
      setHighlight(undefined);
      return;
    }
    const onKeyDown = (e: KeyboardEvent) => {
      const { ids: list, start: from, onEnter: pick, highlight: at } = latest.current;
      if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
        e.preventDefault();
        e.stopPropagation();
        const step = e.key === 'ArrowDown' ? 1 : -1;
        const base = list.indexOf(at ?? from ?? '');
        const next = base < 0 ? (step > 0 ? 0 : list.length - 1) : (base + step + list.length) % list.length;
        setHighlight(list[next]);
      } else if (e.key === 'Enter' && !(document.activeElement instanceof HTMLTextAreaElement)) {
        if (at === undefined || !list.includes(at)) return;
        const id = at;
        e.preventDefault();
        e.stopPropagation();
        pick(id);
      }
    };
    window.addEventListener('keydown', onKeyDown, true);
    return () => window.removeEventListener('keydown', onKeyDown, true);
  }, [active]);

  const endKeys = useCallback(() => setHighlight(undefined), []);
  return { highlight, setHighlight, endKeys };
}
