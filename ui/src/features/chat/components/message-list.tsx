import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';

import type { ChatRecord } from '@/features/chat/components/frame/types';
import type { SourceEntry } from '@/features/chat/lib/step-data';
import type { ChunkSlots } from '@/lib/helpers/chat-chunks';
import { useChatState } from '@/lib/stores/chat-state';
import { useConnectStore } from '@/lib/stores/connect-store';

import { ChatIcon } from './chat-icons';
import { ChatMessage } from './chat-message';

export interface MessageListProps {
  chat?: ChatRecord;
  chunks: ChunkSlots;
  loadingStep: Record<string, boolean>;
  timedOut: boolean;
  question: string;
  handleSendMessage: (text: string) => void;
  formatUrl?: (entry: SourceEntry) => string | undefined;
}

const kBottomSlack = 50;
const kUserScrollDistance = 150;
const kFollowDelayMs = 50;
const kScrollSettleMs = 300;

const distanceToBottom = (el: HTMLElement) => el.scrollHeight - el.scrollTop - el.clientHeight;

// The conversation: greeting, messages, the reply being streamed and the timed-out
// notice, following the stream to the bottom unless the user has scrolled up.
export function MessageList({ chat, chunks, loadingStep, timedOut, question, handleSendMessage, formatUrl }: MessageListProps) {
  const { t } = useTranslation();
  const curChatEnd = useChatState((s) => s.curChatEnd);
  const visibleStartPage = useConnectStore((s) => s.visibleStartPage);
  const currentAssistant = useConnectStore((s) => s.currentAssistant);
  const scroller = useRef<HTMLDivElement>(null);
  const [atBottom, setAtBottom] = useState(true);
  const userScrolling = useRef(false);
  const settle = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const lastHeight = useRef(0);

  const messages = chat?.messages ?? [];
  const anyChunk = Object.values(chunks).some(Boolean);
  const showCurrent = (!curChatEnd || anyChunk) && Boolean(chat?._source?.id ?? chat?._id);
  const lastMessage = messages.at(-1);

  // Another session counts as at the bottom.
  const [shownId, setShownId] = useState(chat?._id);
  if (shownId !== chat?._id) {
    setShownId(chat?._id);
    setAtBottom(true);
  }
  useEffect(() => {
    if (chat?._id) useConnectStore.getState().setCurrentSessionId(chat._id);
  }, [chat?._id]);

  const onScroll = useCallback(() => {
    const el = scroller.current;
    if (!el) return;
    const distance = distanceToBottom(el);
    setAtBottom(distance < kBottomSlack);
    if (distance >= kUserScrollDistance) userScrolling.current = true;
    clearTimeout(settle.current);
    settle.current = setTimeout(() => {
      if (scroller.current && distanceToBottom(scroller.current) < kUserScrollDistance) userScrolling.current = false;
    }, kScrollSettleMs);
  }, []);

  // Follow the stream: 50 ms after the last change.
  const chunkText = Object.values(chunks)
    .map((c) => c?.message_chunk?.length ?? 0)
    .join(',');
  useLayoutEffect(() => {
    const timer = setTimeout(() => {
      const el = scroller.current;
      if (!el) return;
      const grew = el.scrollHeight !== lastHeight.current;
      lastHeight.current = el.scrollHeight;
      if (!userScrolling.current || (grew && distanceToBottom(el) < kUserScrollDistance)) el.scrollTo?.({ top: el.scrollHeight, behavior: 'smooth' });
    }, kFollowDelayMs);
    return () => clearTimeout(timer);
  }, [chat, chunkText, curChatEnd]);

  useEffect(() => () => clearTimeout(settle.current), []);

  const greeting = (currentAssistant?._source as { chat_settings?: { greeting_message?: string } } | undefined)?.chat_settings?.greeting_message || t('assistant.chat.greetings');

  return (
    <div className="relative flex h-full min-h-0 flex-col">
      <div ref={scroller} onScroll={onScroll} data-testid="message-list" className="min-h-0 flex-1 overflow-y-auto py-2">
        {messages.length === 0 && !visibleStartPage && <ChatMessage message={{ _id: 'greetings', _source: { type: 'assistant', message: greeting } }} />}
        {messages.map((m, i) => (
          <ChatMessage key={m._id ?? i} message={m} onResend={handleSendMessage} formatUrl={formatUrl} />
        ))}
        {showCurrent && (
          <ChatMessage
            message={{ _id: 'current', _source: { type: 'assistant', assistant_id: lastMessage?._source?.assistant_id, message: '', question } }}
            onResend={handleSendMessage}
            isTyping={!curChatEnd}
            {...chunks}
            loadingStep={loadingStep}
            formatUrl={formatUrl}
          />
        )}
        {timedOut && <ChatMessage message={{ _id: 'timedout', _source: { type: 'assistant', message: t('assistant.chat.timedout'), question } }} onResend={handleSendMessage} />}
      </div>
      {!atBottom && (
        <button
          type="button"
          aria-label={t('assistant.message.actions.scrollToBottom')}
          data-testid="scroll-to-bottom"
          className="absolute bottom-3 right-4 rounded-full border border-border bg-background p-1.5 shadow"
          onClick={() => scroller.current?.scrollTo?.({ top: scroller.current.scrollHeight, behavior: 'smooth' })}
        >
          <ChatIcon name="down" size={16} />
        </button>
      )}
    </div>
  );
}
