import { useCallback, useMemo, useState } from 'react';

import { addChunk, type Chunk, type ChunkSlots } from '@/lib/helpers/chat-chunks';

export interface ChatChunks {
  data: ChunkSlots;
  handlers: Record<'deal_query_intent' | 'deal_tools' | 'deal_fetch_source' | 'deal_pick_source' | 'deal_deep_read' | 'deal_think' | 'deal_response', (chunk: Chunk) => void>;
  clearAllChunkData: () => void;
}

// The chunk slots of the reply being read, one per chunk type.
export function useChatChunks(): ChatChunks {
  const [data, setData] = useState<ChunkSlots>({});
  const take = useCallback((type: string) => (chunk: Chunk) => setData((slots) => addChunk(slots, { ...chunk, chunk_type: type })), []);
  const handlers = useMemo(
    () => ({
      deal_query_intent: take('query_intent'),
      deal_tools: take('tools'),
      deal_fetch_source: take('fetch_source'),
      deal_pick_source: take('pick_source'),
      deal_deep_read: take('deep_read'),
      deal_think: take('think'),
      deal_response: take('response'),
    }),
    [take],
  );
  const clearAllChunkData = useCallback(() => setData({}), []);
  return { data, handlers, clearAllChunkData };
}
