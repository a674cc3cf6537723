import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';

import { ItemIcon } from '@/components/ui/item-icon';
import { SpriteIcon } from '@/components/ui/sprite-icon';
import { Tooltip } from '@/components/ui/tooltip';
import { clearAttachments, removeAttachment, type UploadEntry } from '@/features/launcher/lib/attachment-uploads';
import { formatFileSize } from '@/lib/helpers/format';
import { platformAdapter } from '@/lib/platform-adapter';
import { useChatState } from '@/lib/stores/chat-state';

// The files the next message will carry, under the messages. When the list goes away its
// entries go with it.
export function AttachmentList() {
  const entries = useChatState((s) => s.uploadAttachments) as UploadEntry[];
  useEffect(() => () => clearAttachments(), []);
  if (entries.length === 0) return null;
  return (
    <div data-testid="attachment-list" className="flex flex-wrap gap-2 px-3 pt-2">
      {entries.map((entry) => (
        <AttachmentChip key={entry.id} entry={entry} deletable onDelete={() => removeAttachment(entry.id)} />
      ))}
    </div>
  );
}

// The core's icon for the file: an icon font symbol, or an icon file of the desktop's theme.
function useFileIcon(path: string): string | undefined {
  const [icon, setIcon] = useState<string | undefined>(undefined);
  useEffect(() => {
    let live = true;
    platformAdapter.getFileIcon(path).then(
      (name) => live && typeof name === 'string' && setIcon(name),
      () => {},
    );
    return () => {
      live = false;
    };
  }, [path]);
  return icon;
}

// One file: its icon, its name and a line saying how its upload stands. An uploaded or
// failed chip that may be removed shows a remove badge while the pointer is over it.
export function AttachmentChip({ entry, deletable, onDelete }: { entry: UploadEntry; deletable: boolean; onDelete?: () => void }) {
  const { t } = useTranslation();
  const icon = useFileIcon(entry.path);
  const [hovered, setHovered] = useState(false);
  const state = entry.uploadFailed ? 'failed' : entry.uploaded ? 'uploaded' : 'uploading';
  return (
    <div
      data-testid="attachment-chip"
      data-state={state}
      data-name={entry.name}
      onMouseEnter={() => setHovered(true)}
      onMouseLeave={() => setHovered(false)}
      className="relative flex w-[calc(33%-0.5rem)] min-w-0 items-center gap-2 rounded-lg bg-muted px-2 py-1.5">
      <ItemIcon icon={icon} isApp={icon?.startsWith('/') === true} defaultIcon="font_file" className="h-6 w-6 shrink-0" />
      <div className="min-w-0 flex-1 text-xs">
        <div className="truncate">{entry.name}</div>
        {entry.uploadFailed ? (
          <Tooltip content={entry.failedMessage}>
            <span data-testid="attachment-failed" title={entry.failedMessage} className="text-red-500">
              Upload Failed
            </span>
          </Tooltip>
        ) : entry.uploaded ? (
          <span className="text-muted-foreground">{[entry.extname, entry.size !== undefined ? formatFileSize(entry.size) : ''].filter(Boolean).join(' ')}</span>
        ) : (
          <span className="text-muted-foreground">{t('assistant.fileList.uploading')}</span>
        )}
      </div>
      {deletable && hovered && (
        <button
          type="button"
          aria-label="remove"
          data-testid="attachment-remove"
          onClick={onDelete}
          className="absolute -top-1.5 -right-1.5 flex h-4 w-4 items-center justify-center rounded-full bg-red-500 text-white"
        >
          <SpriteIcon name="font_close" className="h-2.5 w-2.5" />
        </button>
      )}
    </div>
  );
}
