import { memo, useCallback, useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';

import { SpriteIcon } from '@/components/ui/sprite-icon';
import type { ChatRecord } from '@/features/chat/components/frame/types';
import type { SourceEntry } from '@/features/chat/lib/step-data';
import type { ChunkSlots, Chunk } from '@/lib/helpers/chat-chunks';
import { copyToClipboard } from '@/lib/helpers/clipboard';
import { namedCommand } from '@/lib/named-commands';
import { getCurrentServer } from '@/lib/server-session';
import { useConnectStore, type Assistant } from '@/lib/stores/connect-store';

import { ChatIcon } from './chat-icons';
import { MarkdownView } from './markdown-view';
import { MessageActions } from './message-actions';
import { DeepReadStep, FetchSourceStep, PickSourceStep, QueryIntentStep, ThinkStep, ToolsStep, type StepRecord } from './step-blocks';

export interface ChatMessageProps extends ChunkSlots {
  message: ChatRecord;
  isTyping?: boolean;
  loadingStep?: Record<string, boolean>;
  onResend?: (text: string) => void;
  hide_assistant?: boolean;
  rootClassName?: string;
  actionClassName?: string;
  actionIconSize?: number;
  copyButtonId?: string;
  formatUrl?: (entry: SourceEntry) => string | undefined;
}

const text = (value: unknown) => (typeof value === 'string' ? value : '');

function useAssistantOf(message: ChatRecord): Assistant | null {
  const list = useConnectStore((s) => s.assistantList);
  const current = useConnectStore((s) => s.currentAssistant);
  const source = message._source ?? {};
  if (source.assistant_item && typeof source.assistant_item === 'object') return source.assistant_item as Assistant;
  if (typeof source.assistant_id === 'string' && source.assistant_id) return list.find((a) => a._id === source.assistant_id) ?? {};
  return current;
}

function AssistantHeader({ assistant }: { assistant: Assistant | null }) {
  const { t } = useTranslation();
  const icon = text(assistant?._source?.icon);
  const name = text(assistant?._source?.name) || t('assistant.message.logo');
  return (
    <div className="mb-2 flex items-center gap-2 text-sm font-medium">
      {icon.startsWith('font_') ? (
        <SpriteIcon name={icon} className="h-5 w-5" />
      ) : (
        <span className="flex h-5 w-5 items-center justify-center rounded-full bg-primary text-[10px] font-bold text-primary-foreground">V</span>
      )}
      <span>{name}</span>
    </div>
  );
}

interface Attachment {
  id?: string;
  name?: string;
  size?: number;
  icon?: string;
}

// The attachments of a user message, read back from the server by their ids.
function useAttachments(ids: unknown): Attachment[] {
  const [list, setList] = useState<Attachment[]>([]);
  const key = Array.isArray(ids) ? ids.filter((i): i is string => typeof i === 'string').join('\n') : '';
  useEffect(() => {
    if (!key) return;
    let alive = true;
    namedCommand<unknown>('get_attachment_by_ids', { serverId: getCurrentServer()?.id, attachments: key.split('\n') })
      .then((reply) => {
        const value = typeof reply === 'string' ? (JSON.parse(reply) as unknown) : reply;
        const hits = (value as { hits?: { hits?: { _source?: Attachment }[] } } | null)?.hits?.hits ?? [];
        if (alive) setList(hits.map((h) => h._source ?? {}));
      })
      .catch((error: unknown) => {
        // The command layer has shown the failure as a toast.
        console.error('get_attachment_by_ids', error);
      });
    return () => {
      alive = false;
    };
  }, [key]);
  return key ? list : [];
}

function AttachmentRow({ ids }: { ids: unknown }) {
  const list = useAttachments(ids);
  if (list.length === 0) return null;
  return (
    <div data-testid="message-attachments" className="mt-1 flex flex-wrap justify-end gap-2">
      {list.map((a, i) => (
        <div key={a.id ?? i} className="flex max-w-56 items-center gap-2 rounded-lg border border-border bg-muted px-2 py-1 text-xs">
          <ChatIcon name="file" size={16} />
          <div className="min-w-0">
            <div className="truncate">{a.name}</div>
            <div className="text-muted-foreground">
              {a.icon ? `${a.icon.toUpperCase()} · ` : ''}
              {typeof a.size === 'number' ? formatSize(a.size) : ''}
            </div>
          </div>
        </div>
      ))}
    </div>
  );
}

function formatSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / 1024 / 1024).toFixed(1)} MB`;
}

function UserMessage({ message }: { message: ChatRecord }) {
  const body = text(message._source?.message);
  const selectAll = (e: React.MouseEvent<HTMLDivElement>) => {
    const range = document.createRange();
    range.selectNodeContents(e.currentTarget);
    const selection = window.getSelection();
    selection?.removeAllRanges();
    selection?.addRange(range);
  };
  return (
    <div data-testid="user-message" className="group flex flex-col items-end">
      <div className="flex max-w-[85%] items-start gap-1">
        <button type="button" aria-label="copy" className="invisible mt-2 rounded p-1 text-muted-foreground group-hover:visible" onClick={() => void copyToClipboard(body)}>
          <ChatIcon name="copy" size={14} />
        </button>
        <div onDoubleClick={selectAll} className="select-text whitespace-pre-wrap break-words rounded-2xl bg-primary/10 px-3 py-2 text-sm">
          {body}
        </div>
      </div>
      <AttachmentRow ids={message._source?.attachments} />
    </div>
  );
}

const kLoadingOff: Record<string, boolean> = {};

// One message of the conversation: the user's bubble on the right, or a reply on the
// left with its steps, its answer and its actions.
export const ChatMessage = memo(function ChatMessage(props: ChatMessageProps) {
  const { message, isTyping = false, loadingStep = kLoadingOff, onResend, hide_assistant = false, rootClassName = '', actionClassName, actionIconSize, copyButtonId, formatUrl } = props;
  const [suggestions, setSuggestions] = useState<string[]>([]);
  const onSuggestions = useCallback((list: string[]) => setSuggestions(list.filter((s) => typeof s === 'string')), []);
  const assistant = useAssistantOf(message);
  const source = message._source ?? {};
  if (source.type !== 'assistant') {
    return (
      <div className={`px-4 py-2 ${rootClassName}`}>
        <UserMessage message={message} />
      </div>
    );
  }
  const details = Array.isArray(source.details) ? (source.details as StepRecord[]) : [];
  const stepOf = (type: string) => details.find((d) => d?.type === type);
  const slot = (type: keyof ChunkSlots): Chunk | undefined => props[type];
  const answer = text(source.message) || slot('response')?.message_chunk || '';
  const id = message._id ?? '';
  return (
    <div data-testid="assistant-message" data-message-id={id} className={`px-4 py-2 ${rootClassName}`}>
      {!hide_assistant && <AssistantHeader assistant={assistant} />}
      <QueryIntentStep step={stepOf('query_intent')} chunk={slot('query_intent')} loading={loadingStep.query_intent} onSuggestions={onSuggestions} />
      <ToolsStep step={stepOf('tools')} chunk={slot('tools')} loading={loadingStep.tools} />
      <FetchSourceStep step={stepOf('fetch_source')} chunk={slot('fetch_source')} loading={loadingStep.fetch_source} formatUrl={formatUrl} />
      <PickSourceStep step={stepOf('pick_source')} chunk={slot('pick_source')} loading={loadingStep.pick_source} />
      <DeepReadStep step={stepOf('deep_read')} chunk={slot('deep_read')} loading={loadingStep.deep_read} />
      <ThinkStep step={stepOf('think')} chunk={slot('think')} loading={loadingStep.think} />
      {answer && <MarkdownView content={answer} />}
      {isTyping && <span data-testid="typing-cursor" className="inline-block h-4 w-1.5 animate-pulse bg-foreground align-middle" />}
      {!isTyping && (answer || id === 'timedout' || id === 'error') && (
        <MessageActions id={id} content={answer} question={text(source.question)} onResend={onResend} actionClassName={`mt-2 ${actionClassName ?? ''}`} actionIconSize={actionIconSize} copyButtonId={copyButtonId} />
      )}
      {!isTyping && suggestions.length > 0 && (
        <div className="mt-2 flex flex-col items-start gap-1">
          {suggestions.map((s, i) => (
            <button key={i} type="button" className="rounded-lg border border-border px-2 py-1 text-left text-xs hover:bg-muted" onClick={() => onResend?.(s)}>
              {s}
            </button>
          ))}
        </div>
      )}
    </div>
  );
});
