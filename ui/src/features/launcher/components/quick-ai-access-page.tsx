import { useEffect, useLayoutEffect, useState } from 'react';

import { useAskAiStream } from '@/features/launcher/hooks/use-ask-ai-stream';
import { kQuickAiClientId, quickAiAssistant } from '@/features/launcher/lib/quick-ai';
import { emitWindowEvent } from '@/lib/events/emit';
import { holdsModifier } from '@/lib/helpers/keys';
import { useExtensionsStore } from '@/lib/stores/extensions-store';
import { useSearchStore } from '@/lib/stores/search-store';
import { useShortcutsStore } from '@/lib/stores/shortcuts-store';

import { AiAnswer } from './ai-answer';

const kCopyButtonId = 'quick-ai-copy';

// Quick AI Access: the typed question's answer in place of the results. Modifier+Enter
// continues the session in the chat; Enter copies the answer.
export function QuickAiAccessPage({ isChatMode }: { isChatMode: boolean }) {
  const message = useSearchStore((s) => s.askAiMessage);
  // Taken once for the page's life: a later selection does not move the session.
  const [target] = useState(() => {
    const assistant = quickAiAssistant();
    const serverId = assistant?.querySource?.id ?? useExtensionsStore.getState().quickAiAccessServer?.id;
    return { serverId, assistantId: assistant?.id ?? assistant?._id };
  });
  const { ask, slots, typing, sessionId } = useAskAiStream(kQuickAiClientId);

  useEffect(() => {
    if (message && target.serverId && target.assistantId) void ask(message, target.serverId, target.assistantId);
  }, [message, target, ask]);

  // Registered at commit, so a key right after an answer's first record sees its session.
  useLayoutEffect(() => {
    const onKeyDown = (e: KeyboardEvent) => {
      if (e.key !== 'Enter' || isChatMode || typing || e.shiftKey || e.altKey) return;
      const modifier = holdsModifier(e, useShortcutsStore.getState().modifierKey);
      if (modifier) {
        e.preventDefault();
        const s = useSearchStore.getState();
        s.setAskAiServerId(target.serverId);
        s.setAskAiSessionId(sessionId);
        s.setAskAiAssistantId(target.assistantId);
        emitWindowEvent('toggle-to-chat-mode');
      } else {
        document.getElementById(kCopyButtonId)?.click();
      }
    };
    window.addEventListener('keydown', onKeyDown);
    return () => window.removeEventListener('keydown', onKeyDown);
  }, [isChatMode, typing, sessionId, target]);

  useEffect(
    () => () => {
      const s = useSearchStore.getState();
      s.setGoAskAi(false);
      s.setSelectedAssistant(undefined);
    },
    [],
  );

  if (!message) return <div data-testid="quick-ai-page" className="h-full" />;
  return (
    <div data-testid="quick-ai-page" className="custom-scrollbar h-full overflow-y-auto px-4 py-3">
      <p className="mb-2 truncate text-xs text-muted-foreground select-text">{message}</p>
      <AiAnswer slots={slots} typing={typing} copyId={kCopyButtonId} iconClass="h-3.5 w-3.5" />
    </div>
  );
}
