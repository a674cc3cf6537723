import { describe, expect, it } from 'vitest';

import { addChunk, type ChunkSlots } from './chat-chunks';
import { buildQueryParams, formatBytes, formatFileSize, isEmptyValue, shortenUrl } from './format';
import { installErrorText } from './install-error';
import { keySymbol, normalizeKeyCode, sortKeys } from './keys';

describe('format helpers', () => {
  it.each([
    [0, '0B'],
    [-5, '0B'],
    [Number.NaN, '0B'],
    ['12', '0B'],
    [1536, '1.5KB'],
    [2048, '2.0KB'],
    [1024 ** 3 * 3, '3.0GB'],
  ])('formatBytes(%s) = %s', (n, text) => expect(formatBytes(n)).toBe(text));

  it('formatFileSize rounds to two decimals and joins with the separator', () => {
    expect(formatFileSize(1536)).toBe('1.5 KB');
    expect(formatFileSize(1234567, '')).toBe('1.18MB');
  });

  it.each([
    [null, true],
    [undefined, true],
    ['  ', true],
    [[], true],
    [{}, true],
    [0, false],
    ['x', false],
  ])('isEmptyValue(%j) = %s', (value, empty) => expect(isEmptyValue(value)).toBe(empty));

  it('buildQueryParams: values as they are, list filters encoded, empty entries left out', () => {
    expect(
      buildQueryParams({ from: 0, size: 10, query: 'two words', empty: '', filters: { id: ['a b', 'c'], enabled: true, none: [] } }),
    ).toEqual(['from=0', 'size=10', 'query=two words', 'filter=id:a%20b', 'filter=id:c', 'filter=enabled:true']);
  });

  it('shortenUrl keeps 40 characters, else the first and last 20', () => {
    const forty = 'https://example.com/' + 'a'.repeat(20);
    expect(shortenUrl(forty)).toBe(forty);
    const fortyOne = `${forty}b`;
    expect(shortenUrl(fortyOne)).toBe(`${fortyOne.slice(0, 20)}...${fortyOne.slice(-20)}`);
  });
});

describe('key helpers', () => {
  it.each([
    ['ControlLeft', 'Control'],
    ['ShiftRight', 'Shift'],
    ['AltLeft', 'Alt'],
    ['MetaRight', 'Command'],
    ['Space', 'Space'],
    ['KeyK', 'K'],
    ['Digit3', '3'],
    ['Numpad7', '7'],
    ['F5', 'F5'],
  ])('normalizeKeyCode(%s) = %s', (code, name) => expect(normalizeKeyCode(code)).toBe(name));

  it.each([
    ['Control', true, '⌃'],
    ['Control', false, 'Ctrl'],
    ['super', false, 'Win'],
    ['command', true, '⌘'],
    ['Enter', false, '↩︎'],
    ['KeyK', false, 'K'],
  ] as const)('keySymbol(%s, mac=%s) = %s', (name, mac, symbol) => expect(keySymbol(name, mac)).toBe(symbol));

  it('sortKeys puts modifiers first in their order, the rest as given', () => {
    expect(sortKeys(['K', 'Shift', 'Control'])).toEqual(['Control', 'Shift', 'K']);
    expect(sortKeys(['B', 'Meta', 'A', 'Alt'])).toEqual(['Alt', 'Meta', 'B', 'A']);
  });
});

describe('installErrorText', () => {
  const hints = 'settings.extensions.hints';
  it.each([
    ['AlreadyInstalled', `${hints}.extensionAlreadyImported`, undefined],
    ['IncompatibleVimoApp', `${hints}.appIncompatibleExtension`, undefined],
    [{ IncompatiblePlatform: {} }, `${hints}.platformIncompatibleExtension`, undefined],
    [{ InvalidExtension: { source: 'MissingPluginJson' } }, `${hints}.missingPluginJson`, undefined],
    [{ InvalidExtension: { source: { NoFileName: { path: '/x/' } } } }, `${hints}.noFileName`, { path: '/x/' }],
    [{ InvalidExtension: { source: { ReadPluginJson: {} } } }, `${hints}.readPluginJson`, undefined],
    [
      { InvalidExtension: { source: { InvalidPluginJson: { source: { kind: { FieldRequired: { ty: 'command', field: 'action' } } } } } } },
      `${hints}.fieldRequired`,
      { ty: 'command', field: 'action' },
    ],
    [{ InvalidExtension: { source: { InvalidPluginJson: { source: { kind: { Other: {} } } } } } }, `${hints}.importFailed`, undefined],
    [{ Something: 'new' }, `${hints}.importFailed`, undefined],
    // A store installation says which step failed, with the core's reason.
    [{ DownloadFailure: { source: 'ConnectionTimeout' } }, `${hints}.downloadFailed`, { reason: 'connection timed out' }],
    [{ DownloadFailure: { source: { RequestFailed: { status: 404, error_response_body_str: null } } } }, `${hints}.downloadFailed`, { reason: 'HTTP status 404' }],
    [{ DownloadFailure: { source: { SendError: { source: 'Could not resolve host' } } } }, `${hints}.downloadFailed`, { reason: 'Could not resolve host' }],
    [{ ZipArchiveDecodingError: { source: "'invalid Zip archive'" } }, `${hints}.packageUnreadable`, { reason: "'invalid Zip archive'" }],
    [{ IoError: { source: "'disk full'" } }, `${hints}.installFailed`, { reason: "'disk full'" }],
    [{ NotFound: { id: 'abc' } }, `${hints}.notInStore`, { id: 'abc' }],
    ['the store is not reachable', `${hints}.installFailed`, { reason: 'the store is not reachable' }],
  ])('%j → %s', (error, key, values) => expect(installErrorText(error)).toEqual(values ? { key, values } : { key }));
});

describe('addChunk', () => {
  it('keeps the first chunk of each type and grows its text; deep_read texts are joined with "&"', () => {
    const chunks = [
      { chunk_type: 'think', message_chunk: 'a', session_id: 's' },
      { chunk_type: 'deep_read', message_chunk: 'x' },
      { chunk_type: 'think', message_chunk: 'b' },
      { chunk_type: 'deep_read', message_chunk: 'y' },
      { chunk_type: 'reply_end', message_chunk: '' },
      { chunk_type: 'response', message_chunk: 'hi' },
    ];
    const slots = chunks.reduce<ChunkSlots>((s, c) => addChunk(s, c), {});
    expect(slots.think).toEqual({ chunk_type: 'think', message_chunk: 'ab', session_id: 's' });
    expect(slots.deep_read?.message_chunk).toBe('x&y');
    expect(slots.response?.message_chunk).toBe('hi');
    expect(Object.keys(slots)).toEqual(['think', 'deep_read', 'response']);
  });
});
