import { useEffect, useState } from 'react';

import { SpriteIcon } from '@/components/ui/sprite-icon';
import { useAskAiStream } from '@/features/launcher/hooks/use-ask-ai-stream';
import { useExtensionsStore } from '@/lib/stores/extensions-store';

import { AiAnswer } from './ai-answer';

export const kAiOverviewClientId = 'ai-overview-client-id';

// The AI overview at the head of the results: the overview assistant's summary of the
// search's server hits, streamed. Hidden until the answer has text, or once closed.
export function AiOverviewCard({ message }: { message: string }) {
  const server = useExtensionsStore((s) => s.aiOverviewServer);
  const assistant = useExtensionsStore((s) => s.aiOverviewAssistant);
  const { ask, slots, typing, hasText } = useAskAiStream(kAiOverviewClientId);
  // Closing hides this question's answer; the next question shows its own.
  const [closedFor, setClosedFor] = useState<string | null>(null);
  const serverId = server?.id;
  const assistantId = assistant?._id ?? (typeof assistant?.id === 'string' ? assistant.id : undefined);

  useEffect(() => {
    if (!message || !serverId || !assistantId) return;
    void ask(message, serverId, assistantId);
  }, [message, serverId, assistantId, ask]);

  if (closedFor === message || !hasText) return null;
  return (
    <div data-testid="ai-overview-card" className="custom-scrollbar relative max-h-[210px] w-full overflow-y-auto rounded-lg bg-white p-3 shadow-md dark:bg-neutral-900">
      <div className="mb-1 flex items-center gap-1.5 text-xs font-medium">
        <SpriteIcon name="font_a-AIOverview" className="h-4 w-4 text-[#881c94]" />
        <span>AI Overview</span>
        <button type="button" aria-label="close" onClick={() => setClosedFor(message)} className="ml-auto opacity-60 hover:opacity-100">
          <SpriteIcon name="font_close" className="h-3 w-3" />
        </button>
      </div>
      <AiAnswer slots={slots} typing={typing} />
    </div>
  );
}
