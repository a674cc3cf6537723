import { describe, expect, it } from 'vitest';

import type { QueryHit } from '@/lib/commands/search/query-vimo-fusion';

import { wantsAiOverview, withAiOverview } from './ai-overview';
import { allowedRecords, digitOf, pageCount, pageOf, toggleAll } from './scope-picker';
import { ChunkFeeder, jump, mmss } from './speech-player';
import { answerViewRequest, invertApis, viewScale, viewSize } from './view-extension-bridge';
import { groupHits, indexOfDigit, moveSelection } from './group-hits';
import { filterEntries, menuEntries, normalizeName, shortcutOf } from './menu-entries';
import { modeReducer, initialMode } from './mode-state';
import { hasMorePages, sourceQueryStrings } from './source-query';

const hit = (title: string, source: string, score: number): QueryHit => ({
  source: { type: 'local', id: source, name: source },
  score,
  document: { id: title, title, source: { name: source } },
});

describe('groupHits', () => {
  it('sorts by score, groups by source name in the order of each group’s best hit, and numbers across groups', () => {
    const data = groupHits([hit('b1', 'B', 0.8), hit('a1', 'A', 0.9), hit('a2', 'A', 0.7), hit('c1', 'C', 0.8)]);
    expect([...data.searchData.keys()]).toEqual(['A', 'B', 'C']);
    expect([...data.searchData.values()].map((g) => g.map((d) => `${d.title}:${d.index}`))).toEqual([['a1:0', 'a2:1'], ['b1:2'], ['c1:3']]);
    expect(data.suggests[0]!.document.title).toBe('a1');
    expect(data.globalItemIndexMap.get(2)?.querySource.id).toBe('B');
  });

  it('leaves out hits whose document names no source, but keeps them in the suggestions', () => {
    const data = groupHits([{ source: { type: 'local', id: 'x', name: 'x' }, score: 1, document: { id: 'n' } }]);
    expect(data.suggests).toHaveLength(1);
    expect(data.searchData.size).toBe(0);
  });
});

describe('moveSelection', () => {
  const data = groupHits([hit('a1', 'A', 0.9), hit('a2', 'A', 0.85), hit('b1', 'B', 0.8), hit('c1', 'C', 0.7), hit('c2', 'C', 0.6)]);
  it.each([
    [null, 'ArrowDown', false, 0],
    [null, 'ArrowUp', false, 0],
    [0, 'ArrowDown', false, 1],
    [4, 'ArrowDown', false, 0],
    [0, 'ArrowUp', false, 4],
    [1, 'ArrowDown', true, 2],
    [3, 'ArrowDown', true, 0],
    [4, 'ArrowDown', true, 0],
    [0, 'ArrowUp', true, 3],
    [2, 'ArrowUp', true, 0],
  ] as const)('from %s, %s (modifier %s) → %s', (from, key, mod, to) => expect(moveSelection(data, from, key, mod)).toBe(to));

  it.each([
    ['1', 0],
    ['3', 2],
    ['0', 9],
    ['a', null],
  ])('digit %s opens index %s', (digit, index) => expect(indexOfDigit(digit)).toBe(index));
});

describe('action menu entries', () => {
  const calculator = { id: 'Calculator', category: 'Calculator', payload: { query: { type: 'sum', value: '1+2' }, result: { value: '3', toEn: 'three', toZh: '三' } } };
  const file = { id: '/tmp/a.txt', title: 'a.txt', url: '/tmp/a.txt', source: { id: 'File Search', name: 'File Search' } };

  it('a calculator hit offers the three copies and no Open; an AI overview hit nothing', () => {
    expect(menuEntries(calculator, undefined, false).map((e) => e.name)).toEqual([
      'search.contextMenu.copyAnswer',
      'search.contextMenu.copyUppercaseAnswer',
      'search.contextMenu.copyQuestionAndAnswer',
    ]);
    expect(menuEntries({ category: 'AI Overview' }, undefined, false)).toEqual([]);
    expect(menuEntries(undefined, undefined, false)).toEqual([]);
  });

  it('store extensions: installed ones can be configured and removed, others installed', () => {
    const names = (installed: boolean) => menuEntries(undefined, { id: 'x', installed }, true).map((e) => e.action);
    expect(names(false)).toEqual(['details', 'install']);
    expect(names(true)).toEqual(['details', 'configure', 'uninstall']);
  });

  it.each([
    ['loc', ['Open File Location']],
    ['open', ['Open', 'Open File Location']],
    ['  LINK ', ['Copy Link']],
    ['zzz', []],
  ])('filter "%s" on a file hit leaves %j', (filter, names) => {
    const text: Record<string, string> = {
      'search.contextMenu.open': 'Open',
      'search.contextMenu.copyLink': 'Copy Link',
      'search.contextMenu.openFileLocation': 'Open File Location',
    };
    expect(filterEntries(menuEntries(file, undefined, false), filter, (e) => text[e.name]!).map((e) => text[e.name])).toEqual(names);
  });

  it('normalises names into lower-case words', () => {
    expect(normalizeName('openFileLocation, now!')).toBe('open file location now');
  });

  it.each([
    [{ key: 'k', ctrlKey: true }, false, 'mod.k'],
    [{ key: 'k', metaKey: true }, false, null],
    [{ key: 'k', metaKey: true }, true, 'mod.k'],
    [{ key: 'Enter' }, false, 'enter'],
    [{ key: 'Enter', ctrlKey: true }, false, 'mod.enter'],
    [{ key: 'l' }, false, null],
  ])('shortcutOf(%j, mac=%s) = %s', (e, mac, name) =>
    expect(shortcutOf({ metaKey: false, ctrlKey: false, altKey: false, shiftKey: false, ...e }, mac)).toBe(name),
  );
});

describe('source page queries', () => {
  it('asks one source, or one rich category, and passes the main extension', () => {
    expect(sourceQueryStrings('q', { source: { id: 'ds' }, querySource: { id: 'srv' } })).toEqual({ query: 'q', datasource: 'ds', querysource: 'srv' });
    expect(sourceQueryStrings('q', { rich_categories: [{ key: 'k1' }, { key: 'k2' }], source: { id: 'ds' } })).toEqual({ query: 'q', rich_category: 'k1' });
    expect(sourceQueryStrings('q', { source: { id: 'e' }, querySource: { id: 'extensions' }, main_extension_id: 'm' })).toMatchObject({ main_extension_id: 'm', querysource: 'extensions' });
  });

  it.each([
    [0, 20, 45, true],
    [20, 20, 45, true],
    [40, 5, 45, false],
    [0, 20, 20, false],
  ])('from %s, %s hits of %s: more pages %s', (from, got, total, more) => expect(hasMorePages(from, got, total)).toBe(more));
});

describe('mode state', () => {
  it('switches mode and view together, reads the assistant’s switches, ignores unknown actions', () => {
    const s = initialMode(false, { _source: { type: 'deep_think', datasource: { enabled_by_default: true } } });
    expect(s).toMatchObject({ isChatMode: false, isTransitioned: false, isDeepThinkActive: true, isSearchActive: true, isMCPActive: false });
    expect(modeReducer(s, { type: 'SET_CHAT_MODE', payload: true })).toMatchObject({ isChatMode: true, isTransitioned: true });
    expect(modeReducer(s, { type: 'NOPE' })).toBe(s);
  });
});

describe('AI overview', () => {
  const serverHit = (title: string, type?: string): QueryHit => ({
    source: { type: 'vimo-servers', id: 's', name: 'Server' },
    score: 1,
    document: { id: title, title, type, source: { name: 'Server' } },
  });
  const five = ['a', 'b', 'c', 'd', 'e'].map((t) => serverHit(t));
  const settings = { enabled: true, hasServer: true, hasAssistant: true, charLen: 10, minQuantity: 5, disabledExtensions: [] as string[], serverId: 's' };
  const otherServer = (title: string): QueryHit => ({ ...serverHit(title), source: { type: 'vimo-servers', id: 'other', name: 'Other' } });

  it.each([
    ['all conditions hold', '0123456789', five, settings, true],
    ['a 9-character text', '012345678', five, settings, false],
    ['the feature off', '0123456789', five, { ...settings, enabled: false }, false],
    ['no assistant', '0123456789', five, { ...settings, hasAssistant: false }, false],
    ['four server hits and an assistant hit', '0123456789', [...five.slice(1), serverHit('x', 'AI Assistant')], settings, false],
    ['local hits do not count', '0123456789', [...five.slice(1), hit('l', 'Local', 1)], settings, false],
    ['the extension disabled', '0123456789', five, { ...settings, disabledExtensions: ['AIOverview'] }, false],
    ["another server's hits do not count", '0123456789', [...five.slice(1), otherServer('o')], settings, false],
  ])('%s', (_name, text, hits, s, wanted) => expect(wantsAiOverview(text, hits, s)).toBe(wanted));

  it('puts its group first at index -1, the lowest index, and carries the query with the server hits', () => {
    const data = withAiOverview(groupHits([hit('l', 'Local', 2), ...five, otherServer('secret')]), '0123456789', 's');
    expect([...data.searchData.keys()]).toEqual(['AI Overview', 'Local', 'Server']);
    expect(data.suggests.at(-1)?.document.id).toBe('AI Overview');
    const doc = data.globalItemIndexMap.get(-1)!;
    const message = JSON.parse(String(doc.payload?.message)) as { query: string; result: QueryHit[] };
    expect(message.query).toBe('0123456789');
    expect(message.result.map((h) => h.document.title)).toEqual(['a', 'b', 'c', 'd', 'e']);
    expect(moveSelection(data, null, 'ArrowDown', false)).toBe(-1);
    expect(moveSelection(data, -1, 'ArrowDown', false)).toBe(0);
  });
});

describe('view extension requests', () => {
  const deps = (permission: unknown) => ({
    apiCategories: invertApis({ fs: ['read_dir'], clipboard: ['read_text'] }),
    permission: permission as { api?: string[]; fs?: { path?: string; access?: string[] }[] },
    pathAbsolute: (p: string) => Promise.resolve(p.replace(/\/\.$/, '')),
    readDir: (p: string) => Promise.resolve([`${p}/a.txt`]),
  });
  const granted = { api: ['fs:read_dir'], fs: [{ path: '/home/u/docs', access: ['read'] }] };

  it.each([
    ['an unknown API', { id: 1, command: 'rm_rf' }, granted, null, "Error: Command 'rm_rf' is not a valid API."],
    ['an undeclared API', { id: 2, command: 'read_text' }, granted, null, 'Error: permission denied, API read_text is unavailable'],
    ['no permission record', { id: 3, command: 'read_dir', path: '/home/u/docs' }, null, null, 'Error: permission denied, API read_dir is unavailable'],
    ['no fs list', { id: 4, command: 'read_dir', path: '/home/u/docs' }, { api: ['fs:read_dir'] }, null, 'Error: permission denied'],
    ['a sub-folder of the declared one', { id: 5, command: 'read_dir', path: '/home/u/docs/x' }, granted, null, 'Error: permission denied'],
    ['a folder declared write-only', { id: 6, command: 'read_dir', path: '/home/u/docs' }, { api: ['fs:read_dir'], fs: [{ path: '/home/u/docs', access: ['write'] }] }, null, 'Error: permission denied'],
    ['the declared folder in another spelling', { id: 7, command: 'read_dir', path: '/home/u/docs/.' }, granted, ['/home/u/docs/a.txt'], null],
  ])('%s', async (_name, request, permission, payload, error) => {
    const reply = await answerViewRequest(request, deps(permission));
    expect(reply).toEqual({ id: request.id, payload, error });
  });

  it('sizes the page as asked (1200 by 900 by default) and scales it into the window, never below 0.1', () => {
    expect(viewSize({ width: 800, height: 600 })).toEqual({ width: 800, height: 600 });
    expect(viewSize({ width: '800' })).toEqual({ width: 1200, height: 900 });
    expect(viewScale({ width: 800, height: 600 }, { width: 800, height: 600 })).toBe(1);
    expect(viewScale({ width: 680, height: 590 }, { width: 1200, height: 900 })).toBeCloseTo(680 / 1200);
    expect(viewScale({ width: 10, height: 10 }, { width: 1200, height: 900 })).toBe(0.1);
  });
});

describe('speech playback', () => {
  it('appends chunks that arrive while the buffer is busy in arrival order after it', () => {
    const appended: number[] = [];
    const buffer = { updating: false, appendBuffer: (d: BufferSource) => { appended.push((d as Uint8Array)[0]!); buffer.updating = true; } };
    const feeder = new ChunkFeeder(buffer);
    for (const n of [1, 2, 3, 4]) feeder.push(Uint8Array.of(n));
    expect(appended).toEqual([1]);
    for (let i = 0; i < 4; i++) {
      buffer.updating = false;
      feeder.next();
    }
    expect(appended).toEqual([1, 2, 3, 4]);
  });

  it.each([
    [5, 15, 60, 20],
    [55, 15, 60, 60],
    [10, -15, 60, 0],
    [30, -15, 60, 15],
  ])('jump from %s by %s in %s s lands on %s', (from, by, total, at) => expect(jump(from, by, total)).toBe(at));

  it('shows time as mm:ss', () => expect([mmss(0), mmss(75), mmss(600)]).toEqual(['00:00', '01:15', '10:00']));
});

describe('scope picker', () => {
  const records = Array.from({ length: 19 }, (_, i) => ({ id: `r${i}` }));

  it('pages 19 records as 9, 9 and 1, the last reachable; an empty list has one page', () => {
    expect(pageCount(records)).toBe(3);
    expect([1, 2, 3].map((p) => pageOf(records, p).length)).toEqual([9, 9, 1]);
    expect(pageOf(records, 3)[0]!.id).toBe('r18');
    expect(pageCount([])).toBe(1);
    expect([0, 8, 9].map(digitOf)).toEqual(['1', '9', '0']);
  });

  it('toggles only the shown page with the "all" row', () => {
    const all = records.map((r) => r.id);
    const page2 = pageOf(records, 2);
    const off = toggleAll(all, page2);
    expect(off).toEqual(all.filter((id) => !page2.some((r) => r.id === id)));
    expect(toggleAll(off, page2).sort()).toEqual([...all].sort());
  });

  it.each([
    [['*'], 19],
    [[], 19],
    [undefined, 19],
    [['r1', 'r5', 'gone'], 2],
  ])('the assistant\'s ids %j offer %i records', (ids, n) => expect(allowedRecords(records, ids)).toHaveLength(n));
});
