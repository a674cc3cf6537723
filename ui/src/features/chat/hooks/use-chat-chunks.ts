import { useCallback, useEffect, useMemo, useRef, useState } from 'react';

import { addChunk, type Chunk, type ChunkSlots } from '@/lib/helpers/chat-chunks';

export interface ChatChunks {
  data: ChunkSlots;
  handlers: Record<'deal_query_intent' | 'deal_tools' | 'deal_fetch_source' | 'deal_pick_source' | 'deal_deep_read' | 'deal_think' | 'deal_response', (chunk: Chunk) => void>;
  clearAllChunkData: () => void;
}

// Once per frame where the page draws frames, else soon.
const nextFrame = (fn: () => void): (() => void) => {
  if (typeof requestAnimationFrame === 'function') {
    const id = requestAnimationFrame(fn);
    return () => cancelAnimationFrame(id);
  }
  const id = setTimeout(fn, 16);
  return () => clearTimeout(id);
};

// The chunk slots of the reply being read, one per chunk type. A stream may deliver
// hundreds of lines a second, each its own event: chunks are taken in order and applied
// together once per frame, so the answer is rendered at most once per frame.
export function useChatChunks(): ChatChunks {
  const [data, setData] = useState<ChunkSlots>({});
  const pending = useRef<Chunk[]>([]);
  const cancelFlush = useRef<(() => void) | undefined>(undefined);

  const flush = useCallback(() => {
    cancelFlush.current = undefined;
    const chunks = pending.current;
    pending.current = [];
    if (chunks.length > 0) setData((slots) => chunks.reduce(addChunk, slots));
  }, []);

  const take = useCallback(
    (type: string) => (chunk: Chunk) => {
      pending.current.push({ ...chunk, chunk_type: type });
      cancelFlush.current ??= nextFrame(flush);
    },
    [flush],
  );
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
  const clearAllChunkData = useCallback(() => {
    cancelFlush.current?.();
    cancelFlush.current = undefined;
    pending.current = [];
    setData({});
  }, []);
  useEffect(() => () => cancelFlush.current?.(), []);
  return { data, handlers, clearAllChunkData };
}
