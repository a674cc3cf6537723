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

// ---- Reading a chat stream -------------------------------------------------------------

// A message or session record as the server returns it.
export interface StreamRecord {
  _id?: string;
  _source?: Record<string, unknown>;
  [field: string]: unknown;
}

// What one line of a chat stream is. The opening record is told by its shape: the
// reply to a further message is a list of message records (the first is the user's
// message just stored); the reply to a new session is an object whose `payload` is the
// user's message with its `id` and `session_id`. Anything else that parses is a chunk.
export type StreamLine =
  | { kind: 'messages'; messages: StreamRecord[]; messageId?: string; sessionId?: string }
  | { kind: 'created'; record: StreamRecord; messageId?: string; sessionId?: string }
  | { kind: 'chunk'; chunk: Chunk & { reply_to_message?: unknown } }
  | { kind: 'invalid'; error: unknown };

const isObject = (value: unknown): value is Record<string, unknown> => typeof value === 'object' && value !== null && !Array.isArray(value);
const textOrUndefined = (value: unknown) => (typeof value === 'string' ? value : undefined);

export function readStreamLine(line: unknown): StreamLine {
  let value: unknown = line;
  if (typeof line === 'string') {
    try {
      value = JSON.parse(line);
    } catch (error) {
      return { kind: 'invalid', error };
    }
  }
  if (Array.isArray(value)) {
    if (value.length > 0 && value.every((m) => isObject(m) && isObject(m._source))) {
      const first = value[0] as StreamRecord;
      return { kind: 'messages', messages: value as StreamRecord[], messageId: textOrUndefined(first._id), sessionId: textOrUndefined(first._source?.session_id) };
    }
    return { kind: 'invalid', error: new Error('a list that is not a list of message records') };
  }
  if (!isObject(value)) return { kind: 'invalid', error: new Error('not a record') };
  if (value.chunk_type === undefined && isObject(value.payload) && typeof value.payload.session_id === 'string') {
    return { kind: 'created', record: value, messageId: textOrUndefined(value.payload.id), sessionId: value.payload.session_id };
  }
  return { kind: 'chunk', chunk: value };
}

// Splits a "response" chunk's text at the thinking tags: the pieces between the tags
// in order, each marked with whether it lies inside a thought. `thinking` is the state
// before the text; the state after it is returned.
export function splitThinking(text: string, thinking: boolean): { pieces: { text: string; think: boolean }[]; thinking: boolean } {
  const pieces: { text: string; think: boolean }[] = [];
  let state = thinking;
  for (const part of text.split(/(<think>|<\/think>)/)) {
    if (part === '<think>') state = true;
    else if (part === '</think>') state = false;
    else if (part !== '') pieces.push({ text: part, think: state });
  }
  return { pieces, thinking: state };
}
