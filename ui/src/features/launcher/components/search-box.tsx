import { useState } from 'react';
import { useTranslation } from 'react-i18next';

import { useListSelection } from '@/features/launcher/hooks/use-list-selection';
import { useSearch } from '@/features/launcher/hooks/use-search';

import { ResultList } from './result-list';

// The main window's input box with the federated search results under it.
export function SearchBox({ delayMs }: { delayMs?: number }) {
  const { t } = useTranslation();
  const [text, setText] = useState('');
  const search = useSearch(text, { delayMs });
  const selected = useListSelection(search.hits);

  return (
    <div className="flex min-h-0 flex-1 flex-col gap-2">
      <input
        type="text"
        autoFocus
        data-testid="search-input"
        aria-label={t('search.placeholder')}
        placeholder={t('search.placeholder')}
        value={text}
        onChange={(e) => setText(e.target.value)}
        className="w-full rounded-md border border-gray-300 bg-transparent px-3 py-2 text-base outline-none focus:border-blue-500 dark:border-gray-600"
      />
      <ResultList hits={search.hits} failed={search.failed} selected={selected} />
    </div>
  );
}
