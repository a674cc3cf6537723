import { useEffect, useRef, useState } from 'react';

import { orderHits, type ShownHit } from '@/features/launcher/lib/order-hits';
import { queryVimoFusion, type FailedRequest } from '@/lib/commands/search/query-vimo-fusion';

export const kSearchDelayMs = 300;
export const kQuerySourceTimeoutMs = 500;
export const kFirstPageSize = 10;

export interface SearchState {
  hits: ShownHit[];
  failed: FailedRequest[];
  // True once a reply for the current text was taken.
  complete: boolean;
}

const kEmpty: SearchState = { hits: [], failed: [], complete: false };

// Searches every source for `text`, `delayMs` after its last change (typing collapses
// into one request). An empty text clears the list; a reply for an older text is
// dropped; a failing call keeps the results on screen (the command layer shows the
// failure as a toast).
export function useSearch(
  text: string,
  { delayMs = kSearchDelayMs, timeoutMs = kQuerySourceTimeoutMs } = {},
): SearchState {
  const [state, setState] = useState<SearchState>(kEmpty);
  const generation = useRef(0);

  // An empty text clears the list at once, while rendering (the failures stay).
  if (text === '' && (state.hits.length > 0 || state.complete)) {
    setState({ ...state, hits: [], complete: false });
  }

  useEffect(() => {
    const mine = ++generation.current;
    if (text === '') return;
    const timer = setTimeout(() => {
      queryVimoFusion({ from: 0, size: kFirstPageSize, queryStrings: { query: text }, queryTimeout: timeoutMs }).then(
        (reply) => {
          if (mine !== generation.current) return;
          setState({
            hits: orderHits(Array.isArray(reply?.hits) ? reply.hits : []),
            failed: Array.isArray(reply?.failed) ? reply.failed : [],
            complete: true,
          });
        },
        () => {
          // Already reported by the command layer; the previous results stay.
        },
      );
    }, delayMs);
    return () => clearTimeout(timer);
  }, [text, delayMs, timeoutMs]);

  return state;
}
