import { useEffect, useState, type ReactNode } from 'react';

import { holdsModifier } from '@/lib/helpers/keys';
import { useAppStore } from '@/lib/stores/app-store';
import { useShortcutsStore } from '@/lib/stores/shortcuts-store';

import { KeyBadge } from './key-badge';

const kRepeatGuardMs = 100;
const kBadgeText: Record<string, string> = { leftarrow: '←', rightarrow: '→', enter: '↩︎', backspace: '⌫' };
const kKeyNames: Record<string, string> = { leftarrow: 'arrowleft', rightarrow: 'arrowright' };

// Whether a control's badge may show now: while a popover is open, only controls in the
// last opened popover panel, or the control that opened it, show theirs.
function inActivePlace(element: HTMLElement | null): boolean {
  if (!useShortcutsStore.getState().openPopover || !element) return true;
  const panels = document.querySelectorAll('[data-popover-panel]');
  const last = panels[panels.length - 1];
  if (last?.contains(element)) return true;
  return element.closest('[aria-expanded="true"]') !== null;
}

// Gives a control an in-window shortcut: modifier + `shortcut` runs `onKeyPress` while
// the badge would show (the modifier held, hints switched on); a key repeat, or the
// same key again within 100 ms, is ignored.
export function ShortcutHint({ shortcut, children, className = '', onKeyPress }: { shortcut: string; children?: ReactNode; className?: string; onKeyPress?: () => void }) {
  const [place, setPlace] = useState<HTMLSpanElement | null>(null);
  const showTooltip = useAppStore((s) => s.showTooltip);
  const pressed = useShortcutsStore((s) => s.modifierKeyPressed);
  useShortcutsStore((s) => s.openPopover);
  const visible = showTooltip && pressed && inActivePlace(place);

  useEffect(() => {
    if (!onKeyPress) return;
    let last = 0;
    const onKeyDown = (e: KeyboardEvent) => {
      if (!useAppStore.getState().showTooltip || !holdsModifier(e, useShortcutsStore.getState().modifierKey)) return;
      const wanted = shortcut.toLowerCase();
      if (e.key.toLowerCase() !== (kKeyNames[wanted] ?? wanted) || !inActivePlace(place)) return;
      const now = performance.now();
      if (e.repeat || now - last < kRepeatGuardMs) return;
      last = now;
      e.stopPropagation();
      e.preventDefault();
      onKeyPress();
    };
    window.addEventListener('keydown', onKeyDown);
    return () => window.removeEventListener('keydown', onKeyDown);
  }, [shortcut, onKeyPress, place]);

  return (
    <span ref={setPlace} className={`relative inline-flex ${className}`}>
      {children}
      {visible && <KeyBadge className="absolute -top-2 -right-2 z-10">{kBadgeText[shortcut.toLowerCase()] ?? shortcut}</KeyBadge>}
    </span>
  );
}
