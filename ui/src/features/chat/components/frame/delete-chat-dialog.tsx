import { useEffect, useRef } from 'react';
import { useTranslation } from 'react-i18next';

import { KeyBadge } from '@/components/ui/key-badge';
import { holdsModifier } from '@/lib/helpers/keys';
import { useShortcutsStore } from '@/lib/stores/shortcuts-store';

import { sessionName } from './history-groups';
import type { ChatRecord } from './types';

export interface DeleteChatDialogProps {
  open: boolean;
  session: ChatRecord | undefined;
  onCancel: () => void;
  onDelete: () => void;
}

// Asks before a chat session is deleted. Cancel has the focus; modifier+N cancels and
// modifier+Y deletes; Enter on a focused button activates it and goes no further.
export function DeleteChatDialog({ open, session, onCancel, onDelete }: DeleteChatDialogProps) {
  const { t } = useTranslation();
  const cancel = useRef<HTMLButtonElement>(null);

  useEffect(() => {
    if (!open) return;
    cancel.current?.focus();
    const onKeyDown = (e: KeyboardEvent) => {
      if (!holdsModifier(e, useShortcutsStore.getState().modifierKey)) return;
      const key = e.key.toUpperCase();
      if (key !== 'N' && key !== 'Y') return;
      e.preventDefault();
      e.stopPropagation();
      if (key === 'N') onCancel();
      else onDelete();
    };
    window.addEventListener('keydown', onKeyDown, true);
    return () => window.removeEventListener('keydown', onKeyDown, true);
  }, [open, onCancel, onDelete]);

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
      <div role="dialog" aria-modal="true" data-testid="delete-chat-dialog" className="flex h-[160px] w-[360px] flex-col justify-between rounded-xl border border-border bg-background p-4 text-foreground shadow-xl">
        <div className="min-w-0">
          <h2 className="font-medium">{t('history_list.delete_modal.title')}</h2>
          <p className="mt-1 line-clamp-2 text-sm break-all text-muted-foreground">{t('history_list.delete_modal.description', { 0: sessionName(session) })}</p>
        </div>
        <div className="flex flex-row-reverse gap-2">
          <button ref={cancel} type="button" data-testid="delete-chat-cancel" onClick={onCancel} onKeyDown={enterStops(onCancel)} className="flex items-center gap-1 rounded-md bg-blue-600 px-3 py-1 text-sm text-white">
            {t('history_list.delete_modal.button.cancel')}
            <KeyBadge>N</KeyBadge>
          </button>
          <button type="button" data-testid="delete-chat-confirm" onClick={onDelete} onKeyDown={enterStops(onDelete)} className="flex items-center gap-1 rounded-md bg-red-600 px-3 py-1 text-sm text-white">
            {t('history_list.delete_modal.button.delete')}
            <KeyBadge>Y</KeyBadge>
          </button>
        </div>
      </div>
    </div>
  );
}
