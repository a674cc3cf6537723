import { useEffect, useRef } from 'react';
import { useTranslation } from 'react-i18next';

import { calculatorPayload, type CalculatorPayload, type ShownHit } from '@/features/launcher/lib/order-hits';
import type { FailedRequest } from '@/lib/commands/search/query-vimo-fusion';
import { useAppStore } from '@/lib/stores/app-store';

interface ResultListProps {
  hits: readonly ShownHit[];
  failed: readonly FailedRequest[];
  selected: number | null;
}

// The search results: one row per hit (a card for the calculator), the selected one
// marked and kept in view, and a banner when some sources failed.
export function ResultList({ hits, failed, selected }: ResultListProps) {
  const { t } = useTranslation();
  const list = useRef<HTMLUListElement>(null);

  useEffect(() => {
    if (selected === null) return;
    const row = list.current?.querySelector(`#search-item-${selected}`);
    // jsdom has no layout, hence no scrollIntoView.
    row?.scrollIntoView?.({ block: 'nearest', behavior: 'smooth' });
  }, [selected]);

  return (
    <div className="min-h-0 flex-1 overflow-y-auto">
      {failed.length > 0 && (
        <p data-testid="search-failures" role="status" className="mb-1 text-xs text-red-700" title={failed.map((f) => f.error ?? '').join(', ')}>
          ⚠ {t('search.failures')}
        </p>
      )}
      <ul ref={list} role="listbox" aria-label={t('search.results')} data-testid="search-results" className="flex flex-col gap-0.5">
        {hits.map((hit) => {
          const isSelected = hit.index === selected;
          const calculator = calculatorPayload(hit.document);
          return (
            <li
              key={`${hit.group}/${hit.document.id ?? hit.index}/${hit.index}`}
              id={`search-item-${hit.index}`}
              role="option"
              aria-selected={isSelected}
              data-testid="search-hit"
              className={`flex items-center gap-2 rounded-md px-2 py-1.5 text-sm ${isSelected ? 'bg-blue-100 dark:bg-blue-900' : ''}`}
            >
              {calculator ? (
                <CalculatorCard payload={calculator} />
              ) : (
                <>
                  <span className="flex-1 truncate">{hit.document.title ?? ''}</span>
                  <span className="truncate text-xs text-gray-500">{hit.document.category ?? hit.group}</span>
                </>
              )}
              {isSelected && <kbd className="text-xs text-gray-500">↩︎</kbd>}
            </li>
          );
        })}
      </ul>
    </div>
  );
}

const kCalculatorTypes = new Set(['sum', 'subtract', 'multiply', 'divide', 'remainder', 'expression']);

// The query and its result side by side; the result's caption is its words in the
// interface language.
export function CalculatorCard({ payload }: { payload: CalculatorPayload }) {
  const { t } = useTranslation();
  const language = useAppStore((s) => s.language);
  const { query, result } = payload;
  const caption = kCalculatorTypes.has(query.type) ? t(`calculator.${query.type}` as 'calculator.sum') : query.type;
  const words = language === 'zh' ? result.toZh : result.toEn;
  return (
    <div data-testid="calculator-card" className="flex flex-1 items-center gap-3">
      <div className="flex flex-1 flex-col items-center rounded border border-gray-200 p-2 dark:border-gray-700">
        <span className="text-lg">{query.value}</span>
        <span className="text-xs text-gray-500">{caption}</span>
      </div>
      <span aria-hidden="true">→</span>
      <div className="flex flex-1 flex-col items-center rounded border border-gray-200 p-2 dark:border-gray-700">
        <span data-testid="calculator-result" className="text-lg font-semibold">
          {result.value}
        </span>
        <span data-testid="calculator-words" className="text-xs text-gray-500">
          {words}
        </span>
      </div>
    </div>
  );
}
