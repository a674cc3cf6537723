import { memo, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';

import { KeyBadge } from '@/components/ui/key-badge';
import { SpriteIcon } from '@/components/ui/sprite-icon';
import type { SearchState } from '@/features/launcher/hooks/use-search';
import { kAiOverviewGroup } from '@/features/launcher/lib/ai-overview';
import { categoryText } from '@/features/launcher/lib/category-text';
import { calculatorPayload, groupOf, indexOfDigit, moveSelection, type ShownDocument } from '@/features/launcher/lib/group-hits';
import { emitEvent } from '@/lib/events/emit';
import { holdsModifier } from '@/lib/helpers/keys';
import { openSearchItem } from '@/lib/helpers/open-search-item';
import { useSearchStore } from '@/lib/stores/search-store';
import { useShortcutsStore } from '@/lib/stores/shortcuts-store';

import { AiOverviewCard } from './ai-overview-card';
import { CalculatorCard } from './calculator-card';
import { HitIcon, SourceIcon } from './hit-icon';

export const kSelectionSettleMs = 200;
const kHeaderGroupLimit = 5;

// The grouped results with their headers, the failure banner and the list keys.
// Memoised: a keystroke re-renders the input, not this, until its own props change.
export const GroupedResultList = memo(function GroupedResultList({ data, isChatMode }: { data: SearchState; isChatMode: boolean }) {
  const { t } = useTranslation();
  const list = useRef<HTMLDivElement>(null);
  const [selected, setSelected] = useState<number | null>(null);
  const [showNumbers, setShowNumbers] = useState(false);
  const [bannerClosed, setBannerClosed] = useState(false);
  const [failuresShown, setFailuresShown] = useState(false);
  const setSourceData = useSearchStore((s) => s.setSourceData);
  const selectedRef = useRef<number | null>(null);
  // Synced at commit, so a key pressed right after a render sees the shown selection.
  useLayoutEffect(() => {
    selectedRef.current = selected;
  }, [selected]);

  // New results: no selection (then the first hit, 200 ms later), the banner shown
  // again. Chat mode: no selection.
  const [seen, setSeen] = useState({ generation: data.generation, isChatMode });
  if (seen.generation !== data.generation || seen.isChatMode !== isChatMode) {
    setSeen({ generation: data.generation, isChatMode });
    setSelected(null);
    if (seen.generation !== data.generation) setBannerClosed(false);
  }

  // Only a new arrival settles the selection: the AI overview joining later does not.
  const hasFirst = data.globalItemIndexMap.has(0);
  useEffect(() => {
    const timer = setTimeout(() => setSelected(hasFirst ? 0 : null), kSelectionSettleMs);
    return () => clearTimeout(timer);
  }, [data.generation, hasFirst]);

  // The selection is what the action menu and Tab act on: handed on before the row shows
  // as selected, so that a key pressed as soon as it does acts on it.
  useLayoutEffect(() => {
    const doc = selected === null ? undefined : data.globalItemIndexMap.get(selected);
    const store = useSearchStore.getState();
    store.setSelectedSearchContent(doc);
    store.setSelectedAssistant(doc?.type === 'AI Assistant' ? { ...doc, name: doc.title } : undefined);
    if (selected !== null) {
      const row = list.current?.querySelector(`#search-item-${selected}`);
      row?.scrollIntoView?.({ block: 'nearest', behavior: 'smooth' });
    }
  }, [selected, data.globalItemIndexMap]);

  // Leaving the list clears the selection.
  useEffect(() => () => useSearchStore.getState().setSelectedSearchContent(undefined), []);

  useEffect(() => {
    const onKeyDown = (e: KeyboardEvent) => {
      if (isChatMode || data.suggests.length === 0 || e.isComposing) return;
      const { openPopover, modifierKey } = useShortcutsStore.getState();
      if (openPopover || useSearchStore.getState().visibleContextMenu) return;
      const modifier = holdsModifier(e, modifierKey);
      if (e.key === 'ArrowUp' || e.key === 'ArrowDown') {
        e.preventDefault();
        const next = moveSelection(data, selectedRef.current, e.key, modifier);
        selectedRef.current = next;
        setSelected(next);
        return;
      }
      if (e.key === 'PageDown' || e.key === 'PageUp') {
        e.preventDefault();
        const box = list.current;
        box?.scrollBy?.({ top: (e.key === 'PageDown' ? 0.9 : -0.9) * box.clientHeight, behavior: 'smooth' });
        return;
      }
      if (modifier) {
        const digit = indexOfDigit(e.key);
        if (digit !== null && showNumbers) {
          e.preventDefault();
          const doc = data.globalItemIndexMap.get(digit);
          if (doc) {
            setSelected(digit);
            useSearchStore.getState().setSelectedSearchContent(doc);
            void openSearchItem(doc);
          }
          return;
        }
        setShowNumbers(true);
      }
      if (e.key === 'Enter' && !e.shiftKey && !modifier) {
        const current = selectedRef.current;
        const doc = current === null ? undefined : data.globalItemIndexMap.get(current);
        if (doc) void openSearchItem(doc);
      }
    };
    const onKeyUp = (e: KeyboardEvent) => {
      if (!holdsModifier(e, useShortcutsStore.getState().modifierKey)) setShowNumbers(false);
    };
    window.addEventListener('keydown', onKeyDown);
    window.addEventListener('keyup', onKeyUp);
    return () => {
      window.removeEventListener('keydown', onKeyDown);
      window.removeEventListener('keyup', onKeyUp);
    };
  }, [data, isChatMode, showNumbers]);

  const groups = [...data.searchData.entries()];
  const headers = groups.length < kHeaderGroupLimit;
  const selectedGroup = selected === null ? [] : groupOf(data, selected);
  const failures = data.isError;

  return (
    <div ref={list} data-testid="search-results" role="listbox" aria-label={t('search.header.results')} tabIndex={-1} className="custom-scrollbar h-full overflow-y-auto px-2 pb-2">
      {failures.length > 0 && !bannerClosed && (
        <div data-testid="search-failures" role="status" className="mb-1 flex flex-wrap items-center gap-2 rounded-md bg-red-50 px-2 py-1 text-xs text-red-700 dark:bg-red-950 dark:text-red-300">
          <SpriteIcon name="font_warning" />
          <span className="flex-1">{t('search.list.failures')}</span>
          <button type="button" className="underline" onClick={() => setFailuresShown((v) => !v)}>{t('search.list.showFailures')}</button>
          <button type="button" aria-label={t('search.list.openSettings')} onClick={() => void emitEvent('open_settings', 'connect')}>
            <SpriteIcon name="font_settings" />
          </button>
          <button type="button" aria-label={t('search.list.close')} onClick={() => setBannerClosed(true)}>
            <SpriteIcon name="font_close" />
          </button>
          {failuresShown && <p data-testid="search-failure-texts" className="w-full">{failures.map((f) => f.error ?? '').join(', ')}</p>}
        </div>
      )}
      {groups.map(([name, docs]) => (
        <section key={name} data-testid="search-group" data-group={name}>
          {headers && name !== 'AI Overview' && (
            <GroupHeader name={name} first={docs[0]!} showTab={showNumbers && selectedGroup === docs} onEnter={() => setSourceData(docs[0])} />
          )}
          {docs.map((doc, position) => (
            <ResultRow
              key={`${name}/${doc.id ?? doc.index}/${position}`}
              doc={doc}
              selected={doc.index === selected}
              showNumber={showNumbers && doc.index < 10}
              onPoint={() => {
                useSearchStore.getState().setVisibleContextMenu(false);
                setSelected(doc.index);
              }}
              onMenu={() => {
                setSelected(doc.index);
                useSearchStore.getState().setVisibleContextMenu(true);
              }}
              onOpenSource={() => setSourceData(doc)}
            />
          ))}
        </section>
      ))}
    </div>
  );
});

function GroupHeader({ name, first, showTab, onEnter }: { name: string; first: ShownDocument; showTab: boolean; onEnter: () => void }) {
  const sourceName = first.querySource?.name;
  const enterable = first.category !== 'Calculator' && first.category !== 'AI Overview';
  return (
    <div data-testid="group-header" className="flex items-center gap-2 px-2 pt-2 pb-1 text-xs text-muted-foreground">
      <SourceIcon doc={first} />
      <span className="whitespace-nowrap">
        {name}
        {sourceName ? ` - ${sourceName}` : ''}
      </span>
      <span className="h-px flex-1 bg-border" />
      {showTab && <KeyBadge>Tab</KeyBadge>}
      {enterable && (
        <button type="button" aria-label={name} className="opacity-60 hover:opacity-100" onClick={onEnter}>
          <SpriteIcon name="font_arrow-right" />
        </button>
      )}
    </div>
  );
}

interface RowProps {
  doc: ShownDocument;
  selected: boolean;
  showNumber: boolean;
  onPoint: () => void;
  onMenu: () => void;
  onOpenSource: () => void;
}

export function ResultRow({ doc, selected, showNumber, onPoint, onMenu, onOpenSource, compact = false }: RowProps & { compact?: boolean }) {
  const calculator = calculatorPayload(doc);
  const category = compact ? null : categoryText(doc);
  const rich = doc.rich_categories as { icon?: string }[] | undefined;
  return (
    <div
      id={`search-item-${doc.index}`}
      role="option"
      aria-selected={selected}
      data-testid="search-hit"
      onMouseEnter={onPoint}
      onClick={() => void openSearchItem(doc)}
      onContextMenu={(e) => {
        e.preventDefault();
        onMenu();
      }}
      className={`flex min-h-10 cursor-pointer items-center gap-2 rounded-lg px-2 py-1.5 text-sm ${selected ? 'bg-black/10 dark:bg-white/15' : ''}`}
    >
      {calculator ? (
        <CalculatorCard payload={calculator} selected={selected} />
      ) : doc.category === kAiOverviewGroup ? (
        <AiOverviewCard message={overviewMessage(doc)} />
      ) : (
        <>
          <HitIcon doc={doc} />
          <span className="min-w-0 flex-1 truncate">{doc.title ?? ''}</span>
          {category && (
            <span className="flex max-w-[45%] min-w-0 items-center gap-1 text-xs text-muted-foreground">
              {Array.isArray(rich) && rich[0]?.icon ? null : (
                <span
                  onClick={(e) => {
                    e.stopPropagation();
                    onOpenSource();
                  }}
                >
                  <SourceIcon doc={doc} className="h-3.5 w-3.5" />
                </span>
              )}
              <span className="truncate">{category.head}</span>
              {category.last !== undefined && <span className="shrink-0">/{category.last}</span>}
            </span>
          )}
          {selected && !compact && <KeyBadge>↩︎</KeyBadge>}
          {showNumber && <KeyBadge>{(doc.index + 1) % 10}</KeyBadge>}
        </>
      )}
    </div>
  );
}

function overviewMessage(doc: ShownDocument): string {
  const message = (doc.payload as { message?: unknown } | undefined)?.message;
  return typeof message === 'string' ? message : '';
}
