import { useEffect, useRef, type ReactNode } from 'react';

import { useShortcutsStore } from '@/lib/stores/shortcuts-store';

// A panel that opens below its trigger: a press outside both, or Esc, closes it. While
// it is open the shortcut badges show for its own controls only (`openPopover`).
export function Popover({
  open,
  onOpenChange,
  trigger,
  children,
  align = 'start',
  className = '',
  testId,
}: {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  trigger: ReactNode;
  children: ReactNode;
  align?: 'start' | 'end';
  className?: string;
  testId?: string;
}) {
  const root = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!open) return;
    useShortcutsStore.getState().setOpenPopover(true);
    const onDown = (e: MouseEvent) => {
      if (root.current && e.target instanceof Node && !root.current.contains(e.target)) onOpenChange(false);
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      e.preventDefault();
      e.stopPropagation();
      onOpenChange(false);
    };
    document.addEventListener('mousedown', onDown);
    window.addEventListener('keydown', onKey, true);
    return () => {
      useShortcutsStore.getState().setOpenPopover(false);
      document.removeEventListener('mousedown', onDown);
      window.removeEventListener('keydown', onKey, true);
    };
  }, [open, onOpenChange]);

  return (
    <div ref={root} className="relative inline-flex" aria-expanded={open}>
      {trigger}
      {open && (
        <div
          data-popover-panel
          data-testid={testId}
          className={`absolute top-full z-50 mt-2 rounded-lg border border-border bg-popover p-2 text-popover-foreground shadow-lg ${align === 'end' ? 'right-0' : 'left-0'} ${className}`}
        >
          {children}
        </div>
      )}
    </div>
  );
}
