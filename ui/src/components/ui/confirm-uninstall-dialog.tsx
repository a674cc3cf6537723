import { useTranslation } from 'react-i18next';

import { ConfirmDeleteDialog } from '@/components/ui/confirm-delete-dialog';

// Asks before an extension and its data are removed.
export function ConfirmUninstallDialog({ open, name, onCancel, onDelete }: { open: boolean; name: string; onCancel: () => void; onDelete: () => void }) {
  const { t } = useTranslation();
  return (
    <ConfirmDeleteDialog
      open={open}
      title={`${t('extensionDetail.deleteDialog.title')} ${name}`}
      description={t('extensionDetail.deleteDialog.description')}
      cancelText={t('deleteDialog.button.cancel')}
      deleteText={t('deleteDialog.button.delete')}
      onCancel={onCancel}
      onDelete={onDelete}
      testIds={{ dialog: 'confirm-uninstall', confirm: 'confirm-delete' }}
    />
  );
}
