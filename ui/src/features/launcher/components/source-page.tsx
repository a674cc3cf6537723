import { useCallback, useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';

import { SpriteIcon } from '@/components/ui/sprite-icon';
import type { ShownDocument } from '@/features/launcher/lib/group-hits';
import { hasMorePages, kSourcePageSize, sourceQueryStrings } from '@/features/launcher/lib/source-query';
import { queryVimoFusion, type QueryHit } from '@/lib/commands/search/query-vimo-fusion';
import { openSearchItem } from '@/lib/helpers/open-search-item';
import { useConnectStore } from '@/lib/stores/connect-store';
import { useSearchStore } from '@/lib/stores/search-store';

import { DocumentDetail } from './document-detail';
import { ResultRow } from './grouped-result-list';

interface Page {
  hits: QueryHit[];
  total: number;
  more: boolean;
  loading: boolean;
}

// One source's hits for the input text, page by page as the list scrolls, with the
// selected document's detail beside them.
export function SourcePage({ input, isChatMode, narrow }: { input: string; isChatMode: boolean; narrow: boolean }) {
  const { t } = useTranslation();
  const sourceData = useSearchStore((s) => s.sourceData);
  const [page, setPage] = useState<Page>({ hits: [], total: 0, more: false, loading: true });
  const [selected, setSelected] = useState<number | null>(null);
  const [viewMode, setViewMode] = useState<'list' | 'detail'>('detail');
  const [shown, setShown] = useState<ShownDocument | undefined>(undefined);
  const latest = useRef(0);
  const inFlight = useRef<number | null>(null);
  const keyboard = useRef(false);
  const list = useRef<HTMLDivElement>(null);

  const load = useCallback(
    (from: number) => {
      if (!sourceData) return;
      // The first page forgets any request in flight (its list was emptied on render).
      if (from === 0) inFlight.current = null;
      else if (inFlight.current === from) return;
      else setPage((p) => ({ ...p, loading: true }));
      const id = ++latest.current;
      inFlight.current = from;
      queryVimoFusion({
        from,
        size: kSourcePageSize,
        queryStrings: sourceQueryStrings(input, sourceData),
        queryTimeout: useConnectStore.getState().querySourceTimeout,
      }).then(
        (reply) => {
          if (id !== latest.current) return;
          inFlight.current = null;
          const hits = Array.isArray(reply?.hits) ? reply.hits : [];
          const total = typeof reply?.total_hits === 'number' ? reply.total_hits : 0;
          setPage((p) => ({
            hits: [...p.hits, ...hits],
            total: hits.length === 0 ? (p.hits.length === 0 ? 0 : p.total) : total,
            more: hasMorePages(from, hits.length, total),
            loading: false,
          }));
          if (from === 0 && hits.length > 0) setSelected(0);
        },
        () => {
          if (id !== latest.current) return;
          inFlight.current = null;
          setPage((p) => ({ ...p, loading: false }));
        },
      );
    },
    [input, sourceData],
  );

  // A new text, source or mode starts the list again.
  const [seen, setSeen] = useState({ input, sourceData, isChatMode });
  if (seen.input !== input || seen.sourceData !== sourceData || seen.isChatMode !== isChatMode) {
    setSeen({ input, sourceData, isChatMode });
    setSelected(null);
    setPage({ hits: [], total: 0, more: false, loading: true });
  }
  useEffect(() => {
    keyboard.current = false;
    load(0);
  }, [load, isChatMode]);

  const docs: ShownDocument[] = page.hits.map((hit, index) => ({ ...hit.document, querySource: hit.source, index }));

  // The detail pane keeps the last selected document when the selection is cleared.
  const selectedDoc = selected === null ? undefined : docs[selected];
  if (selectedDoc && selectedDoc !== shown && (selectedDoc.id !== shown?.id || selectedDoc.index !== shown?.index)) setShown(selectedDoc);
  useEffect(() => {
    useSearchStore.getState().setSelectedSearchContent(selected === null ? undefined : page.hits[selected] && { ...page.hits[selected].document, querySource: page.hits[selected].source, index: selected });
  }, [selected, page.hits]);

  useEffect(() => {
    if (docs.length === 0) return;
    const onKeyDown = (e: KeyboardEvent) => {
      if (e.key === 'ArrowUp' || e.key === 'ArrowDown') {
        if (useSearchStore.getState().visibleContextMenu) return;
        e.preventDefault();
        keyboard.current = true;
        setSelected((s) => {
          const next = s === null ? 0 : e.key === 'ArrowUp' ? Math.max(0, s - 1) : Math.min(docs.length - 1, s + 1);
          list.current?.querySelector(`#search-item-${next}`)?.scrollIntoView?.({ block: 'nearest', behavior: 'smooth' });
          return next;
        });
      } else if (e.key === 'Enter' && selected !== null && docs[selected]) {
        void openSearchItem(docs[selected]);
      }
    };
    window.addEventListener('keydown', onKeyDown);
    return () => window.removeEventListener('keydown', onKeyDown);
  }, [docs, selected]);

  const onScroll = () => {
    const box = list.current;
    if (!box || page.loading || !page.more) return;
    if (box.scrollHeight - box.scrollTop - box.clientHeight <= 100) load(page.hits.length);
  };

  const detail = viewMode === 'detail';
  return (
    <div data-testid="source-page" className="flex h-full min-h-0 flex-col">
      <div className="flex items-center gap-1 px-3 py-1 text-xs text-muted-foreground">
        <span>{t('search.header.found')}</span>
        <span data-testid="source-total">{page.total}</span>
        <span>{t('search.header.results')}</span>
        <span className="flex-1" />
        {!narrow &&
          (['list', 'detail'] as const).map((mode) => (
            <button key={mode} type="button" aria-label={t(mode === 'list' ? 'search.view.list' : 'search.view.detail')} onClick={() => setViewMode(mode)} className={viewMode === mode ? 'text-primary' : ''}>
              <SpriteIcon name={mode === 'list' ? 'font_list' : 'font_detail'} />
            </button>
          ))}
      </div>
      <div className="flex min-h-0 flex-1">
        <div ref={list} onScroll={onScroll} onMouseMove={() => (keyboard.current = false)} className={`custom-scrollbar min-h-0 overflow-y-auto px-2 ${detail ? 'w-1/2' : 'w-full'}`}>
          {docs.map((doc) => (
            <ResultRow
              key={`${doc.id ?? ''}/${doc.index}`}
              doc={doc}
              selected={doc.index === selected}
              showNumber={false}
              compact={detail}
              onPoint={() => !keyboard.current && setSelected(doc.index)}
              onMenu={() => {
                setSelected(doc.index);
                useSearchStore.getState().setVisibleContextMenu(true);
              }}
              onOpenSource={() => {}}
            />
          ))}
          {page.loading && <p className="py-2 text-center text-xs text-muted-foreground">{t('search.list.loading')}</p>}
          {!page.loading && docs.length === 0 && (
            <div data-testid="source-empty" className="flex justify-center py-10 text-muted-foreground">
              <SpriteIcon name="font_empty" className="h-12 w-12" />
            </div>
          )}
        </div>
        {detail && (
          <div className="w-1/2 border-l border-border">
            <DocumentDetail document={shown} />
          </div>
        )}
      </div>
    </div>
  );
}
