import type { QueryHit } from '@/lib/commands/search/query-vimo-fusion';

import type { GroupedHits, ShownDocument } from './group-hits';

export const kAiOverviewGroup = 'AI Overview';

export interface AiOverviewSettings {
  enabled: boolean;
  hasServer: boolean;
  hasAssistant: boolean;
  charLen: number;
  minQuantity: number;
  disabledExtensions: readonly string[];
  // The overview server: only its hits go to its assistant.
  serverId?: string;
}

// The hits of the overview's server (assistants excluded): what its assistant summarises.
// Another server's documents never go to this server.
export function serverHits(hits: readonly QueryHit[], serverId: string | undefined): QueryHit[] {
  if (!serverId) return [];
  return hits.filter((h) => h.source?.type === 'vimo-servers' && h.source.id === serverId && h.document?.type !== 'AI Assistant');
}

// Whether a search for `text` with these server hits asks for an AI overview.
export function wantsAiOverview(text: string, hits: readonly QueryHit[], s: AiOverviewSettings): boolean {
  return (
    text.length >= s.charLen &&
    s.enabled &&
    s.hasServer &&
    s.hasAssistant &&
    serverHits(hits, s.serverId).length >= s.minQuantity &&
    !s.disabledExtensions.includes('AIOverview')
  );
}

// The results with the overview hit (index -1) added: last in `suggests`, its group
// first.
export function withAiOverview(data: GroupedHits, text: string, serverId: string | undefined): GroupedHits {
  const result = serverHits(data.suggests, serverId);
  const doc: ShownDocument = {
    id: kAiOverviewGroup,
    category: kAiOverviewGroup,
    index: -1,
    payload: { message: JSON.stringify({ query: text, result }) },
    source: { icon: 'font_a-AIOverview' },
    querySource: { id: kAiOverviewGroup, type: kAiOverviewGroup, name: '' },
  };
  const hit: QueryHit = { source: { id: kAiOverviewGroup, type: kAiOverviewGroup, name: '' }, score: 0, document: doc };
  const searchData = new Map<string, ShownDocument[]>([[kAiOverviewGroup, [doc]], ...data.searchData]);
  const globalItemIndexMap = new Map(data.globalItemIndexMap);
  globalItemIndexMap.set(-1, doc);
  return { suggests: [...data.suggests, hit], searchData, globalItemIndexMap };
}
