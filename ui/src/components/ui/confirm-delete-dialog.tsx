import { useEffect, useRef } from 'react';

import { KeyBadge } from '@/components/ui/key-badge';
import { holdsModifier } from '@/lib/helpers/keys';
import { useShortcutsStore } from '@/lib/stores/shortcuts-store';

export interface ConfirmDeleteDialogProps {
  open: boolean;
  title: string;
  description: string;
  cancelText: string;
  deleteText: string;
  onCancel: () => void;
  onDelete: () => void;
  // Whether modifier+Y deletes (modifier+N always cancels).
  deleteByKey?: boolean;
  testIds: { dialog: string; cancel?: string; confirm: string };
}

// Asks before something is deleted. Cancel has the focus; modifier+N cancels (and, when
// asked, modifier+Y deletes); Enter on a focused button activates it and goes no further.
export function ConfirmDeleteDialog({ open, title, description, cancelText, deleteText, onCancel, onDelete, deleteByKey = false, testIds }: ConfirmDeleteDialogProps) {
  const cancel = useRef<HTMLButtonElement>(null);

  useEffect(() => {
    if (!open) return;
    cancel.current?.focus();
    const onKeyDown = (e: KeyboardEvent) => {
      if (!holdsModifier(e, useShortcutsStore.getState().modifierKey)) return;
      const key = e.key.toUpperCase();
      if (key !== 'N' && !(deleteByKey && key === 'Y')) return;
      e.preventDefault();
      e.stopPropagation();
      if (key === 'N') onCancel();
      else onDelete();
    };
    window.addEventListener('keydown', onKeyDown, true);
    return () => window.removeEventListener('keydown', onKeyDown, true);
  }, [open, onCancel, onDelete, deleteByKey]);

  if (!open) return null;
  const enterStops = (action: () => void) => (e: React.KeyboardEvent) => {
    if (e.key !== 'Enter') return;
    e.preventDefault();
    e.stopPropagation();
    e.nativeEvent.stopImmediatePropagation();
    action();
  };
  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/30" data-popover-panel>
      <div role="dialog" aria-modal="true" data-testid={testIds.dialog} className="flex h-[160px] w-[360px] flex-col justify-between rounded-xl border border-border bg-background p-4 text-foreground shadow-xl">
        <div className="min-w-0">
          <h2 className="font-medium">{title}</h2>
          <p className="mt-1 line-clamp-2 text-sm break-all text-muted-foreground">{description}</p>
        </div>
        <div className="flex flex-row-reverse gap-2">
          <button ref={cancel} type="button" data-testid={testIds.cancel} onClick={onCancel} onKeyDown={enterStops(onCancel)} className="flex items-center gap-1 rounded-md bg-blue-600 px-3 py-1 text-sm text-white">
            {cancelText}
            <KeyBadge>N</KeyBadge>
          </button>
          <button type="button" data-testid={testIds.confirm} onClick={onDelete} onKeyDown={enterStops(onDelete)} className="flex items-center gap-1 rounded-md bg-red-600 px-3 py-1 text-sm text-white">
            {deleteText}
            <KeyBadge>Y</KeyBadge>
          </button>
        </div>
      </div>
    </div>
  );
}
