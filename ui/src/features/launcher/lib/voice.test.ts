import { describe, expect, it } from 'vitest';

import { base64OfDataUrl, ensureMicrophone, kPermissionPolls, recordType, transcriptText } from './voice';

const result = (...texts: string[]) => ({ transcription: { transcripts: texts.map((text) => ({ text })) } });

describe('voice input', () => {
  it.each([
    ['tags around the text', { results: [result('<|en|>hello there<|/en|>')] }, 'hello there'],
    ['two results, one space between', { results: [result('one'), result('two')] }, 'one two'],
    ['tags with digits, underscores and slashes', { results: [result('<|zh_CN|><|a1/b|>text')] }, 'text'],
    ['no results', { results: [] }, ''],
    ['not a reply', null, ''],
    ['a result without transcripts', { results: [{}, result('x')] }, 'x'],
  ])('transcript: %s', (_name, reply, text) => expect(transcriptText(reply)).toBe(text));

  it('records in the first supported type and reads the Base64 after the first comma', () => {
    expect(recordType((t) => t === 'audio/mp4' || t === 'audio/wav')).toBe('audio/wav');
    expect(recordType(() => false)).toBeUndefined();
    expect(base64OfDataUrl('data:audio/webm;codecs=opus;base64,AAAA,BB')).toBe('AAAA,BB');
  });

  it('asks for the microphone, then tests a bounded number of times, never for ever', async () => {
    const run = async (grantAfter: number) => {
      let checks = 0;
      let waits = 0;
      const ok = await ensureMicrophone({
        check: () => Promise.resolve(++checks > grantAfter),
        request: () => Promise.resolve(false),
        wait: () => {
          waits++;
          return Promise.resolve();
        },
      });
      return { ok, checks, waits };
    };
    expect(await run(0)).toEqual({ ok: true, checks: 1, waits: 0 });
    expect(await run(3)).toEqual({ ok: true, checks: 4, waits: 3 });
    expect(await run(Infinity)).toEqual({ ok: false, checks: kPermissionPolls + 1, waits: kPermissionPolls });
  });
});
