import { useEffect, useRef } from 'react';
import { useTranslation } from 'react-i18next';

import { KeyBadge } from '@/components/ui/key-badge';
import { holdsModifier } from '@/lib/helpers/keys';
import { useShortcutsStore } from '@/lib/stores/shortcuts-store';

// Asks before an extension and its data are removed. Cancel has the focus; modifier+N
// cancels; Enter on a focused button activates it and goes no further.
export function ConfirmUninstallDialog({ open, name, onCancel, onDelete }: { open: boolean; name: string; onCancel: () => void; onDelete: () => void }) {
  const { t } = useTranslation();
  const cancel = useRef<HTMLButtonElement>(null);

  useEffect(() => {
    if (!open) return;
    cancel.current?.focus();
    const onKeyDown = (e: KeyboardEvent) => {
      if (holdsModifier(e, useShortcutsStore.getState().modifierKey) && e.key.toUpperCase() === 'N') {
        e.preventDefault();
        onCancel();
      }
    };
    window.addEventListener('keydown', onKeyDown, true);
    return () => window.removeEventListener('keydown', onKeyDown, true);
  }, [open, onCancel]);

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
      <div role="dialog" aria-modal="true" data-testid="confirm-uninstall" className="flex h-[160px] w-[360px] flex-col justify-between rounded-xl bg-background p-4 shadow-xl">
        <div>
          <h2 className="font-medium">{`${t('extensionDetail.deleteDialog.title')} ${name}`}</h2>
          <p className="mt-1 text-sm text-muted-foreground">{t('extensionDetail.deleteDialog.description')}</p>
        </div>
        <div className="flex flex-row-reverse gap-2">
          <button ref={cancel} type="button" onClick={onCancel} onKeyDown={enterStops(onCancel)} className="flex items-center gap-1 rounded-md bg-blue-600 px-3 py-1 text-sm text-white">
            {t('deleteDialog.button.cancel')}
            <KeyBadge>N</KeyBadge>
          </button>
          <button type="button" data-testid="confirm-delete" onClick={onDelete} onKeyDown={enterStops(onDelete)} className="flex items-center gap-1 rounded-md bg-red-600 px-3 py-1 text-sm text-white">
            {t('deleteDialog.button.delete')}
            <KeyBadge>Y</KeyBadge>
          </button>
        </div>
      </div>
    </div>
  );
}
