import { useTranslation } from 'react-i18next';

import { ConfirmDeleteDialog } from '@/components/ui/confirm-delete-dialog';

import { sessionName } from './history-groups';
import type { ChatRecord } from './types';

export interface DeleteChatDialogProps {
  open: boolean;
  session: ChatRecord | undefined;
  onCancel: () => void;
  onDelete: () => void;
}

// Asks before a chat session is deleted; modifier+Y deletes.
export function DeleteChatDialog({ open, session, onCancel, onDelete }: DeleteChatDialogProps) {
  const { t } = useTranslation();
  return (
    <ConfirmDeleteDialog
      open={open}
      title={t('history_list.delete_modal.title')}
      description={t('history_list.delete_modal.description', { 0: sessionName(session) })}
      cancelText={t('history_list.delete_modal.button.cancel')}
      deleteText={t('history_list.delete_modal.button.delete')}
      onCancel={onCancel}
      onDelete={onDelete}
      deleteByKey
      testIds={{ dialog: 'delete-chat-dialog', cancel: 'delete-chat-cancel', confirm: 'delete-chat-confirm' }}
    />
  );
}
