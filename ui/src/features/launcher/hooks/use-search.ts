import { useEffect, useRef, useState } from 'react';

import { groupHits, type GroupedHits } from '@/features/launcher/lib/group-hits';
import { queryVimoFusion, type FailedRequest } from '@/lib/commands/search/query-vimo-fusion';
import { useConnectStore } from '@/lib/stores/connect-store';

export const kFirstPageSize = 10;

export interface SearchState extends GroupedHits {
  isError: FailedRequest[];
  isSearchComplete: boolean;
  // Bumped by every reply taken, so the view knows new results arrived.
  generation: number;
}

const kEmpty: SearchState = {
  suggests: [],
  searchData: new Map(),
  globalItemIndexMap: new Map(),
  isError: [],
  isSearchComplete: false,
  generation: 0,
};

// The federated search of the main window. A text is searched `searchDelay` ms after
// its last change (typing collapses into one request; a replaced text is never sent);
// a reply for an older text is dropped; a failing call keeps the results on screen
// (the command layer shows it as a toast); an empty text clears the hits only.
export function useSearch(text: string, enabled: boolean): SearchState {
  const searchDelay = useConnectStore((s) => s.searchDelay);
  const querySourceTimeout = useConnectStore((s) => s.querySourceTimeout);
  const [state, setState] = useState<SearchState>(kEmpty);
  const latest = useRef(0);

  useEffect(() => {
    if (!enabled) return;
    const mine = ++latest.current;
    const timer = setTimeout(() => {
      if (text === '') {
        setState((s) => ({ ...s, suggests: [], searchData: new Map(), globalItemIndexMap: new Map() }));
        return;
      }
      queryVimoFusion({ from: 0, size: kFirstPageSize, queryStrings: { query: text }, queryTimeout: querySourceTimeout }).then(
        (reply) => {
          if (mine !== latest.current) return;
          const grouped = groupHits(Array.isArray(reply?.hits) ? reply.hits : []);
          setState((s) => ({
            ...grouped,
            isError: Array.isArray(reply?.failed) ? reply.failed : [],
            isSearchComplete: true,
            generation: s.generation + 1,
          }));
        },
        () => {
          // Reported by the command layer; the previous results stay.
        },
      );
    }, Math.max(0, Number(searchDelay) || 0));
    return () => clearTimeout(timer);
  }, [text, enabled, searchDelay, querySourceTimeout]);

  return state;
}
