import { useCallback, useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';

import { AssistantListLoader } from '@/components/ui/assistant-list-loader';
import { EmptyHistory } from '@/components/ui/empty-history';
import { LogoMark } from '@/components/ui/logo-mark';
import { Popover } from '@/components/ui/popover';
import { ShortcutHint } from '@/components/ui/shortcut-hint';
import { SpriteIcon } from '@/components/ui/sprite-icon';
import { useDebouncedValue } from '@/lib/hooks/use-debounced-value';
import { useConnectStore, type Assistant } from '@/lib/stores/connect-store';
import { useSearchStore } from '@/lib/stores/search-store';
import { useShortcutsStore } from '@/lib/stores/shortcuts-store';

import { CurrentMark } from './current-mark';
import { useMinimumSpin } from './use-minimum-spin';
import { usePickerKeys } from './use-picker-keys';

export const kAssistantPageSize = 5;
const kFilterDelayMs = 500;

const text = (v: unknown) => (typeof v === 'string' ? v : '');

export function AssistantIcon({ assistant, className = 'h-4 w-4' }: { assistant: Assistant | null | undefined; className?: string }) {
  const icon = text(assistant?._source?.icon);
  return icon.startsWith('font_') ? <SpriteIcon name={icon} className={className} /> : <LogoMark className={className} />;
}

// The assistant the chat talks to, picked from the current server's assistants, a page
// of five at a time.
export function AssistantPicker({ assistantIDs }: { assistantIDs?: string[] }) {
  const { t } = useTranslation();
  const current = useConnectStore((s) => s.currentAssistant);
  const serverId = useConnectStore((s) => s.currentService?.id);
  const serverEnabled = useConnectStore((s) => s.currentService?.enabled);
  const assistantList = useConnectStore((s) => s.assistantList);
  const askAiAssistantId = useSearchStore((s) => s.askAiAssistantId);
  const targetAssistantId = useSearchStore((s) => s.targetAssistantId);
  const shortcut = useShortcutsStore((s) => s.aiAssistant);
  const [open, setOpen] = useState(false);
  const [filter, setFilter] = useState('');
  const keyword = useDebouncedValue(filter, kFilterDelayMs);
  const [page, setPage] = useState(1);
  const [shown, setShown] = useState<{ total: number; list: Assistant[] }>({ total: 0, list: [] });
  const [spinning, spin] = useMinimumSpin();
  const loader = useRef(new AssistantListLoader());
  const filterField = useRef<HTMLInputElement>(null);
  const latestLoad = useRef(0);
  const idsKey = (assistantIDs ?? []).join('\n');

  const load = useCallback(
    async (wanted: number) => {
      loader.current.options = { keyword, assistantIDs: idsKey ? idsKey.split('\n') : [] };
      const call = ++latestLoad.current;
      const result = await loader.current.fetchAssistant({ pageSize: kAssistantPageSize, current: wanted });
      // An older page that answers late is not shown over a newer one.
      if (call !== latestLoad.current) return;
      setShown(result);
      setPage(wanted);
      if (result.list.length === 0) useConnectStore.getState().setCurrentAssistant(null);
    },
    [keyword, idsKey],
  );

  useEffect(() => {
    void load(1);
  }, [load, serverId, serverEnabled]);

  // A hand-over from another view names the assistant to use.
  useEffect(() => {
    const wanted = askAiAssistantId ?? targetAssistantId;
    if (!wanted || assistantList.length === 0) return;
    const found = assistantList.find((a) => a._id === wanted);
    const connect = useConnectStore.getState();
    if (found && connect.currentAssistant?._id !== found._id) connect.setCurrentAssistant(found);
    const search = useSearchStore.getState();
    if (askAiAssistantId) search.setAskAiAssistantId(undefined);
    else search.setTargetAssistantId(undefined);
  }, [askAiAssistantId, targetAssistantId, assistantList]);

  const choose = useCallback((assistant: Assistant) => {
    useConnectStore.getState().setCurrentAssistant(assistant);
    setOpen(false);
  }, []);

  const ids = shown.list.map((a) => a._id ?? '');
  const { highlight, setHighlight, endKeys } = usePickerKeys({
    active: open && shown.list.length > 1,
    ids,
    start: current?._id,
    onEnter: (id) => {
      const assistant = shown.list.find((a) => a._id === id);
      if (assistant) choose(assistant);
    },
  });

  const pages = Math.max(1, Math.ceil(shown.total / kAssistantPageSize));
  const turn = (to: number) => {
    if (to >= 1 && to <= pages && to !== page) void load(to);
  };
  const name = text(current?._source?.name);

  return (
    <Popover
      open={open}
      onOpenChange={setOpen}
      className="flex w-[240px] flex-col"
      testId="assistant-popover"
      trigger={
        <span className="flex items-center gap-1 rounded-md px-1 hover:bg-accent" data-testid="assistant-picker">
          <button type="button" onClick={() => setOpen(!open)} className="flex items-center gap-1 text-sm">
            <AssistantIcon assistant={current} />
            <span className="max-w-[100px] truncate" data-testid="assistant-name">
              {current ? name : 'Vimo AI'}
            </span>
          </button>
          <ShortcutHint shortcut={shortcut} onKeyPress={() => setOpen(!open)}>
            <button type="button" aria-label="assistants" onClick={() => setOpen(!open)} className="text-xs text-muted-foreground">
              ▾
            </button>
          </ShortcutHint>
        </span>
      }
    >
      <div style={{ maxHeight: 'calc(100vh - 150px)' }} className="flex flex-col gap-2 overflow-hidden">
        <div className="flex items-center justify-between">
          <span className="font-medium" data-testid="assistant-total">{`${t('assistant.popover.title')}（${shown.total}）`}</span>
          <ShortcutHint shortcut="R" onKeyPress={() => void spin(() => load(1))}>
            <button type="button" aria-label="refresh" disabled={spinning} onClick={() => void spin(() => load(1))} className="flex h-7 w-7 items-center justify-center rounded hover:bg-accent">
              <SpriteIcon name="font_spinner" className={`h-4 w-4 ${spinning ? 'animate-spin' : ''}`} />
            </button>
          </ShortcutHint>
        </div>
        <ShortcutHint shortcut="F" className="w-full" onKeyPress={() => filterField.current?.focus()}>
          <input
            ref={filterField}
            data-testid="assistant-filter"
            value={filter}
            onChange={(e) => setFilter(e.target.value)}
            placeholder={t('assistant.popover.search')}
            className="h-8 w-full rounded-md border border-input bg-background px-2 text-sm outline-none focus-visible:ring-2 focus-visible:ring-ring"
          />
        </ShortcutHint>
        {shown.list.length === 0 ? (
          <div className="flex justify-center py-4">
            <EmptyHistory />
          </div>
        ) : (
          <div className="flex flex-col gap-1 overflow-y-auto" onMouseMove={endKeys}>
            {shown.list.map((assistant) => {
              const isCurrent = assistant._id !== undefined && assistant._id === current?._id;
              return (
                <button
                  type="button"
                  key={assistant._id}
                  data-testid="assistant-row"
                  data-highlighted={assistant._id === highlight || undefined}
                  onMouseEnter={() => setHighlight(undefined)}
                  onClick={() => choose(assistant)}
                  className={`flex items-center gap-2 rounded-md p-2 text-left hover:bg-accent ${assistant._id === highlight ? 'bg-accent' : ''}`}
                >
                  <AssistantIcon assistant={assistant} className="h-5 w-5 shrink-0" />
                  <span className="flex min-w-0 flex-1 flex-col">
                    <span className="truncate text-sm">{text(assistant._source?.name) || '-'}</span>
                    <span className="truncate text-xs text-muted-foreground">{text(assistant._source?.description)}</span>
                  </span>
                  {isCurrent && <CurrentMark />}
                </button>
              );
            })}
          </div>
        )}
        <div className="flex items-center justify-between text-xs" data-testid="assistant-pager">
          <ShortcutHint shortcut="leftarrow" onKeyPress={() => turn(page - 1)}>
            <button type="button" aria-label="previous page" disabled={page <= 1} onClick={() => turn(page - 1)} className="rounded px-2 py-1 hover:bg-accent disabled:opacity-40">
              <SpriteIcon name="font_chevron-left" className="h-3 w-3" />
            </button>
          </ShortcutHint>
          <span data-testid="assistant-page">{`${page} / ${pages}`}</span>
          <ShortcutHint shortcut="rightarrow" onKeyPress={() => turn(page + 1)}>
            <button type="button" aria-label="next page" disabled={page >= pages} onClick={() => turn(page + 1)} className="rounded px-2 py-1 hover:bg-accent disabled:opacity-40">
              <SpriteIcon name="font_chevron-right" className="h-3 w-3" />
            </button>
          </ShortcutHint>
        </div>
      </div>
    </Popover>
  );
}
