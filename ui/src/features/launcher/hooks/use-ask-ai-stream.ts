import { useCallback, useEffect, useRef, useState } from 'react';

import { askAi } from '@/lib/commands/assistant/ask-ai';
import { errorMessage } from '@/lib/errors/error-message';
import { listenEvent } from '@/lib/events/emit';
import { addChunk, loadingStepOf, type Chunk, type ChunkSlots } from '@/lib/helpers/chat-chunks';
import { useAppStore } from '@/lib/stores/app-store';

export interface AskAiStream {
  sessionId: string | undefined;
  typing: boolean;
  messageId: string;
  slots: ChunkSlots;
  loadingStep: Record<string, boolean>;
  // Whether any chunk with text arrived for the current question.
  hasText: boolean;
  ask: (message: string, serverId: string, assistantId: string) => Promise<void>;
}

const freshId = () => globalThis.crypto?.randomUUID?.() ?? `${Date.now()}-${Math.random()}`;

// One question at a time to an assistant. Each question's answer streams on an event of
// its own, `clientId` followed by the question's message id, so nothing of an earlier
// stream (its opening record, a late chunk) can reach the current answer. The opening
// record (with `_id`) names the session, chunks of any other session are ignored, and
// "reply_end" ends the typing.
export function useAskAiStream(clientId: string): AskAiStream {
  const [sessionId, setSessionId] = useState<string | undefined>(undefined);
  const session = useRef<string | undefined>(undefined);
  const [typing, setTyping] = useState(false);
  const [messageId, setMessageId] = useState(freshId);
  const [slots, setSlots] = useState<ChunkSlots>({});
  const [loadingStep, setLoadingStep] = useState<Record<string, boolean>>(() => loadingStepOf(undefined));
  const [hasText, setHasText] = useState(false);
  const stopListening = useRef<(() => void) | null>(null);

  useEffect(
    () => () => {
      stopListening.current?.();
      stopListening.current = null;
    },
    [],
  );

  const listen = useCallback((eventName: string) => {
    stopListening.current?.();
    stopListening.current = listenEvent<unknown>(eventName, ({ payload }) => {
      let record: Chunk & { _id?: unknown };
      try {
        record = (typeof payload === 'string' ? JSON.parse(payload) : payload) as Chunk & { _id?: unknown };
      } catch {
        return;
      }
      if (!record || typeof record !== 'object') return;
      if (typeof record._id === 'string') {
        if (session.current !== undefined) return;
        session.current = record._id;
        setSessionId(record._id);
        return;
      }
      if (session.current === undefined || record.session_id !== session.current) return;
      if (typeof record.message_chunk === 'string' && record.message_chunk.trim() !== '') setHasText(true);
      setTyping(true);
      setLoadingStep(loadingStepOf(record.chunk_type));
      if (record.chunk_type === 'reply_end') {
        setTyping(false);
        console.log('AI finished output');
        return;
      }
      setSlots((s) => addChunk(s, record));
    });
  }, []);

  const ask = useCallback(
    async (message: string, serverId: string, assistantId: string) => {
      const id = freshId();
      setSlots({});
      setHasText(false);
      setTyping(false);
      setMessageId(id);
      session.current = undefined;
      setSessionId(undefined);
      const streamId = `${clientId}-${id}`;
      // In place before the question leaves, so its first record is not missed.
      listen(streamId);
      try {
        await askAi({ message, serverId, assistantId, clientId: streamId });
      } catch (error) {
        useAppStore.getState().addError(errorMessage(error));
      }
    },
    [clientId, listen],
  );

  return { sessionId, typing, messageId, slots, loadingStep, hasText, ask };
}
