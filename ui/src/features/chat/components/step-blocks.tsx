import { useEffect, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';

import { readDeepRead, readFetchSource, readPickSource, readQueryIntent, type PickedEntry, type QueryIntent, type SourceEntry } from '@/features/chat/lib/step-data';
import type { Chunk } from '@/lib/helpers/chat-chunks';
import { platformAdapter } from '@/lib/platform-adapter';

import { ChatIcon } from './chat-icons';
import { MarkdownView } from './markdown-view';

export interface StepRecord {
  type?: string;
  payload?: unknown;
  description?: string;
}

interface StepProps {
  step?: StepRecord;
  chunk?: Chunk;
  loading?: boolean;
}

function StepFrame({ chunk, step, loading, label, open: startOpen = false, children }: StepProps & { label: string; open?: boolean; children: ReactNode }) {
  const [open, setOpen] = useState(startOpen);
  const type = chunk?.chunk_type ?? step?.type ?? '';
  return (
    <div data-testid={`step-${type}`} className="mb-2 rounded-lg border border-border text-xs">
      <button type="button" onClick={() => setOpen((o) => !o)} aria-expanded={open} className="flex w-full items-center gap-2 px-3 py-1.5 text-left text-muted-foreground">
        {loading ? <ChatIcon name="spinner" size={14} className="animate-spin" /> : <ChatIcon name="step" size={14} />}
        <span className={`flex-1 ${loading ? 'italic' : ''}`}>{label}</span>
        <ChatIcon name="chevron" size={14} className={open ? 'rotate-180' : ''} />
      </button>
      {open && <div className="px-3 pb-2 text-foreground">{children}</div>}
    </div>
  );
}

const stepKey = (chunk: Chunk | undefined, step: StepRecord | undefined) => `assistant.message.steps.${chunk?.chunk_type ?? step?.type ?? ''}`;
const lines = (text: string) => text.split('\n').filter((l) => l.trim() !== '');
const asList = <T,>(value: unknown): T[] => (Array.isArray(value) ? (value as T[]) : []);

// Keeps the last data read from a growing chunk text; a text that cannot be read keeps
// the previous data and is reported on the console.
function useReadChunk<T>(initial: T, chunk: Chunk | undefined, loading: boolean | undefined, read: (text: string) => T | undefined, failure: string): T {
  const text = chunk?.message_chunk;
  const [kept, setKept] = useState<{ text?: string; data: T }>({ data: initial });
  if (text !== undefined && !loading && text !== kept.text) {
    let data = kept.data;
    try {
      data = read(text) ?? data;
    } catch (error) {
      console.error(failure, error);
    }
    setKept({ text, data });
  }
  return text === undefined ? initial : kept.data;
}

export function QueryIntentStep({ step, chunk, loading, onSuggestions }: StepProps & { onSuggestions?: (list: string[]) => void }) {
  const { t } = useTranslation();
  const data = useReadChunk<QueryIntent>((step?.payload ?? {}) as QueryIntent, chunk, loading, readQueryIntent, 'Failed to process message chunk in QueryIntent:');
  useEffect(() => {
    if (Array.isArray(data.suggestion)) onSuggestions?.(data.suggestion);
  }, [data, onSuggestions]);
  if (!step && !chunk) return null;
  const keywords = asList<string>(data.keyword);
  return (
    <StepFrame step={step} chunk={chunk} loading={loading} label={t(stepKey(chunk, step))}>
      {keywords.length > 0 && (
        <p>
          - {t('assistant.message.steps.keywords')}：{keywords.map((k, i) => `${k}${i < 2 && i < keywords.length - 1 ? '、' : ''}`).join('')}
        </p>
      )}
      {data.category && (
        <p>
          - {t('assistant.message.steps.questionType')}：{data.category}
        </p>
      )}
      {data.intent && (
        <p>
          - {t('assistant.message.steps.userIntent')}：{data.intent}
        </p>
      )}
      {asList<string>(data.query).length > 0 && (
        <div>
          <p>- {t('assistant.message.steps.relatedQuestions')}：</p>
          {asList<string>(data.query).map((q, i) => (
            <p key={i} className="pl-3">
              - {q}
            </p>
          ))}
        </div>
      )}
    </StepFrame>
  );
}

export function ToolsStep({ step, chunk, loading }: StepProps) {
  const { t } = useTranslation();
  if (!step && !chunk) return null;
  const text = chunk ? (chunk.message_chunk ?? '') : (step?.description ?? '');
  return (
    <StepFrame step={step} chunk={chunk} loading={loading} label={t(stepKey(chunk, step))}>
      <MarkdownView content={text} fontSize={12} />
    </StepFrame>
  );
}

export function FetchSourceStep({ step, chunk, loading, formatUrl }: StepProps & { formatUrl?: (entry: SourceEntry) => string | undefined }) {
  const { t } = useTranslation();
  const initial = asList<SourceEntry>(step?.payload);
  const data = useReadChunk({ total: initial.length, list: initial }, chunk, loading, readFetchSource, 'Failed to parse fetch source data:');
  if (!step && !chunk) return null;
  const open = (entry: SourceEntry) => {
    const url = formatUrl?.(entry) || entry.url;
    if (url) void platformAdapter.openUrl(url).catch((error: unknown) => console.error('open source', error));
  };
  return (
    <StepFrame step={step} chunk={chunk} loading={loading} label={t(stepKey(chunk, step), { count: data.total })}>
      {data.list.map((entry, i) => (
        <button type="button" key={i} onClick={() => open(entry)} className="flex w-full justify-between gap-2 py-0.5 text-left hover:text-primary">
          <span className="truncate">{entry.title ?? entry.category}</span>
          <span className="shrink-0 text-muted-foreground">{entry.source?.name ?? entry.category}</span>
        </button>
      ))}
    </StepFrame>
  );
}

export function PickSourceStep({ step, chunk, loading }: StepProps) {
  const { t } = useTranslation();
  const list = useReadChunk<PickedEntry[]>(asList<PickedEntry>(step?.payload), chunk, loading, readPickSource, 'Failed to parse pick source data:');
  if (!step && !chunk) return null;
  const label = loading ? t('assistant.message.steps.pick_source_start') : t(stepKey(chunk, step), { count: list.length });
  return (
    <StepFrame step={step} chunk={chunk} loading={loading} label={label}>
      {list.map((entry, i) => (
        <div key={i} className="mb-1 rounded border border-border p-2">
          <div className="font-medium">{entry.title}</div>
          <div className="line-clamp-2 text-muted-foreground">{entry.explain}</div>
        </div>
      ))}
    </StepFrame>
  );
}

export function DeepReadStep({ step, chunk, loading }: StepProps) {
  const { t } = useTranslation();
  if (!step && !chunk) return null;
  const entries = chunk?.message_chunk ? readDeepRead(chunk.message_chunk) : [];
  return (
    <StepFrame step={step} chunk={chunk} loading={loading} label={t(stepKey(chunk, step), { count: entries.length })}>
      {entries.map((e, i) => (
        <p key={i}>- {e}</p>
      ))}
      {lines(step?.description ?? '').map((l, i) => (
        <p key={`d${i}`}>{l}</p>
      ))}
    </StepFrame>
  );
}

export function ThinkStep({ step, chunk, loading }: StepProps) {
  const { t } = useTranslation();
  if (!step && !chunk) return null;
  const text = chunk ? (chunk.message_chunk ?? '') : (step?.description ?? '');
  return (
    <StepFrame step={step} chunk={chunk} loading={loading} open label={loading ? t(stepKey(chunk, step)) : t('assistant.message.steps.thoughtTime')}>
      {lines(text).map((l, i) => (
        <p key={i} className="text-muted-foreground">
          {l}
        </p>
      ))}
    </StepFrame>
  );
}
