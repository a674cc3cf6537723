import { useSearch, type SearchState } from '@/features/launcher/hooks/use-search';
import { useSearchStore } from '@/lib/stores/search-store';

import { GroupedResultList } from './grouped-result-list';
import { SourcePage } from './source-page';
import { StartPage } from './start-page';

// The area under the input box: a source page, the start page or the grouped results.
// (The extension store, view extensions and Quick AI Access arrive with their pages.)
export function SearchPanel({ input, isChatMode, narrow }: { input: string; isChatMode: boolean; narrow: boolean }) {
  const sourceData = useSearchStore((s) => s.sourceData);
  const searching = (!isChatMode && input !== '') || (input === '' && !sourceData);
  const data: SearchState = useSearch(input, searching);

  if (sourceData) return <SourcePage input={input} isChatMode={isChatMode} narrow={narrow} />;
  if (data.suggests.length === 0) return <StartPage narrow={narrow} />;
  return <GroupedResultList data={data} isChatMode={isChatMode} />;
}
