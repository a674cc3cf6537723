// The pieces of a streamed assistant answer: one slot per chunk type, holding the
// first chunk of that type with `message_chunk` grown by every later chunk of the type
// ("deep_read" texts are joined with "&"). Used wherever an answer streams in.

export const kChunkTypes = ['query_intent', 'tools', 'fetch_source', 'pick_source', 'deep_read', 'think', 'response'] as const;
export type ChunkType = (typeof kChunkTypes)[number];

export interface Chunk {
  session_id?: string;
  chunk_type?: string;
  message_chunk?: string;
  [field: string]: unknown;
}

export type ChunkSlots = Partial<Record<ChunkType, Chunk>>;

export const isContentChunkType = (type: unknown): type is ChunkType => kChunkTypes.includes(type as ChunkType);

// The slots with one more chunk taken in; other chunk types leave them as they are.
export function addChunk(slots: ChunkSlots, chunk: Chunk): ChunkSlots {
  const type = chunk.chunk_type;
  if (!isContentChunkType(type)) return slots;
  const text = typeof chunk.message_chunk === 'string' ? chunk.message_chunk : '';
  const slot = slots[type];
  if (!slot) return { ...slots, [type]: { ...chunk, message_chunk: text } };
  const joined = type === 'deep_read' && slot.message_chunk ? `${slot.message_chunk}&${text}` : `${slot.message_chunk ?? ''}${text}`;
  return { ...slots, [type]: { ...slot, message_chunk: joined } };
}

// The loading step: only the latest chunk's type is on.
export function loadingStepOf(type: unknown): Record<string, boolean> {
  const step: Record<string, boolean> = {};
  for (const t of [...kChunkTypes, 'reply_end']) step[t] = t === type;
  return step;
}
