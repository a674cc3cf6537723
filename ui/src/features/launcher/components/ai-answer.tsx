import { useTranslation } from 'react-i18next';

import { SpriteIcon } from '@/components/ui/sprite-icon';
import { copyToClipboard } from '@/lib/helpers/clipboard';
import type { ChunkSlots } from '@/lib/helpers/chat-chunks';

// A streamed answer: its reasoning (dimmed) and its reply, as plain text (never as
// markup), with a copy button under it once it has ended.
export function AiAnswer({ slots, typing, iconClass = 'h-3 w-3', copyId }: { slots: ChunkSlots; typing: boolean; iconClass?: string; copyId?: string }) {
  const { t } = useTranslation();
  const think = slots.think?.message_chunk ?? '';
  const response = slots.response?.message_chunk ?? '';
  return (
    <div data-testid="ai-answer" className="flex flex-col gap-1 text-sm">
      {think && <p className="whitespace-pre-wrap text-xs text-muted-foreground">{think}</p>}
      <p className="whitespace-pre-wrap">{response}</p>
      {!typing && response && (
        <div className="flex items-center gap-2">
          <button type="button" id={copyId} aria-label={t('search.askVimoAi.copy')} onClick={() => void copyToClipboard(response)} className="opacity-70 hover:opacity-100">
            <SpriteIcon name="font_copy" className={iconClass} />
          </button>
        </div>
      )}
    </div>
  );
}
