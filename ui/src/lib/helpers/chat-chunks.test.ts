import { describe, expect, it } from 'vitest';

import { addChunk, readStreamLine, splitThinking, type ChunkSlots } from './chat-chunks';

describe('reading a chat stream line', () => {
  it.each([
    ['a chat_chat opening list', '[{"_id":"m1","_source":{"type":"user","session_id":"s1","message":"hi"}}]', { kind: 'messages', messageId: 'm1', sessionId: 's1' }],
    ['a chat_create opening record', '{"_id":"m1","result":"created","payload":{"id":"m1","session_id":"s9"}}', { kind: 'created', messageId: 'm1', sessionId: 's9' }],
    ['an already parsed opening record', { payload: { id: 'm2', session_id: 's2' } }, { kind: 'created', messageId: 'm2', sessionId: 's2' }],
    // The answer may quote the words that once marked the opening record.
    ['a chunk whose text names "user", _source and result', '{"reply_to_message":"m1","session_id":"s1","chunk_type":"response","message_chunk":"the \\"user\\" _source result"}', { kind: 'chunk' }],
    ['a chunk carrying a payload field', '{"chunk_type":"tools","payload":{"session_id":"x"},"message_chunk":"t"}', { kind: 'chunk' }],
    ['text that is not JSON', 'oops {', { kind: 'invalid' }],
    ['a list of plain values', '[1,2]', { kind: 'invalid' }],
    ['a bare number', '42', { kind: 'invalid' }],
  ])('%s', (_name, line, expected) => {
    expect(readStreamLine(line)).toMatchObject(expected);
  });
});

describe('splitting thinking out of response text', () => {
  // Each chunk is fed in order with the state the previous one left.
  const feed = (chunks: string[]) => {
    let thinking = false;
    let answer = '';
    let thought = '';
    for (const chunk of chunks) {
      const split = splitThinking(chunk, thinking);
      thinking = split.thinking;
      for (const piece of split.pieces) {
        if (piece.think) thought += piece.text;
        else answer += piece.text;
      }
    }
    return { answer, thought, thinking };
  };

  it.each([
    ['tags in chunks of their own', ['A', '<think>', 'B', '</think>', 'C'], { answer: 'AC', thought: 'B', thinking: false }],
    ['tags inside a chunk keep the text around them', ['A<think>B', 'b</think>C'], { answer: 'AC', thought: 'Bb', thinking: false }],
    ['a whole thought in one chunk', ['x<think>y</think>z'], { answer: 'xz', thought: 'y', thinking: false }],
    ['an unclosed thought', ['<think>still'], { answer: '', thought: 'still', thinking: true }],
    ['no tags', ['plain', ' text'], { answer: 'plain text', thought: '', thinking: false }],
  ])('%s', (_name, chunks, expected) => {
    expect(feed(chunks)).toEqual(expected);
  });
});

describe('accumulating chunks', () => {
  it('joins deep_read pieces with "&" and other types without a separator', () => {
    let slots: ChunkSlots = {};
    for (const [type, text] of [
      ['deep_read', 'x'],
      ['response', 'a'],
      ['deep_read', 'y'],
      ['response', 'b'],
    ]) {
      slots = addChunk(slots, { chunk_type: type, message_chunk: text });
    }
    expect(slots.deep_read?.message_chunk).toBe('x&y');
    expect(slots.response?.message_chunk).toBe('ab');
  });
});
