import { useEffect, useRef, useState } from 'react';

import { kAiOverviewGroup, wantsAiOverview, withAiOverview } from '@/features/launcher/lib/ai-overview';
import { groupHits, type GroupedHits } from '@/features/launcher/lib/group-hits';
import { queryVimoFusion, type FailedRequest } from '@/lib/commands/search/query-vimo-fusion';
import { useConnectStore } from '@/lib/stores/connect-store';
import { useExtensionsStore } from '@/lib/stores/extensions-store';
import { useSearchStore } from '@/lib/stores/search-store';

export const kFirstPageSize = 10;

export interface SearchState extends GroupedHits {
  isError: FailedRequest[];
  isSearchComplete: boolean;
  // Bumped by every reply taken, so the view knows new results arrived (the AI
  // overview joining the results is not a new arrival).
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
// its last change (at once with no delay; typing collapses into one request, and a
// replaced text is never sent); a reply for an older text is dropped; a failing call
// keeps the results on screen (the command layer shows it as a toast); an empty text
// clears the hits only. A rich enough search of the servers gets an AI overview
// `aiOverviewDelay` seconds after its reply, unless a newer text came first.
export function useSearch(text: string, enabled: boolean): SearchState {
  const searchDelay = useConnectStore((s) => s.searchDelay);
  const querySourceTimeout = useConnectStore((s) => s.querySourceTimeout);
  const enabledAiOverview = useSearchStore((s) => s.enabledAiOverview);
  const server = useExtensionsStore((s) => s.aiOverviewServer);
  const assistant = useExtensionsStore((s) => s.aiOverviewAssistant);
  const charLen = useExtensionsStore((s) => s.aiOverviewCharLen);
  const delaySeconds = useExtensionsStore((s) => s.aiOverviewDelay);
  const minQuantity = useExtensionsStore((s) => s.aiOverviewMinQuantity);
  const disabledExtensions = useExtensionsStore((s) => s.disabledExtensions);
  const [state, setState] = useState<SearchState>(kEmpty);
  const latest = useRef(0);
  const overviewTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  useEffect(() => {
    if (!enabled) return;
    const mine = ++latest.current;
    const run = () => {
      if (text === '') {
        clearTimeout(overviewTimer.current);
        setState((s) => ({ ...s, suggests: [], searchData: new Map(), globalItemIndexMap: new Map() }));
        return;
      }
      queryVimoFusion({ from: 0, size: kFirstPageSize, queryStrings: { query: text }, queryTimeout: querySourceTimeout }).then(
        (reply) => {
          if (mine !== latest.current) return;
          clearTimeout(overviewTimer.current);
          const hits = Array.isArray(reply?.hits) ? reply.hits : [];
          const grouped = groupHits(hits);
          setState((s) => ({
            ...grouped,
            isError: Array.isArray(reply?.failed) ? reply.failed : [],
            isSearchComplete: true,
            generation: s.generation + 1,
          }));
          const settings = { enabled: enabledAiOverview, hasServer: Boolean(server), hasAssistant: Boolean(assistant), charLen, minQuantity, disabledExtensions, serverId: server?.id };
          if (!wantsAiOverview(text, grouped.suggests, settings)) return;
          overviewTimer.current = setTimeout(() => {
            if (mine !== latest.current) return;
            setState((s) => (s.searchData.has(kAiOverviewGroup) ? s : { ...s, ...withAiOverview(s, text, server?.id) }));
          }, delaySeconds * 1000);
        },
        () => {
          // Reported by the command layer; the previous results stay.
        },
      );
    };
    const delay = Math.max(0, Number(searchDelay) || 0);
    if (delay === 0) {
      run();
      return;
    }
    const timer = setTimeout(run, delay);
    return () => clearTimeout(timer);
  }, [text, enabled, searchDelay, querySourceTimeout, enabledAiOverview, server, assistant, charLen, delaySeconds, minQuantity, disabledExtensions]);

  useEffect(() => () => clearTimeout(overviewTimer.current), []);
  return state;
}
