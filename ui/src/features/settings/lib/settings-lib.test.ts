import { describe, expect, it } from 'vitest';

import type { ErrorEntry } from '@/lib/stores/app-store';
import { kShortcutLetters } from '@/lib/stores/shortcuts-store';

import { checkLetter, numberOnBlur, numberOnChange } from './advanced';
import { acceptFolders } from './directory-list';
import { bundleIdOf, hotkeyKeys, isCompleteHotkey, parseHotkey, typeText } from './extensions';
import { dataSourceIcon, sidebarGroups, signInPageAddress, withSelectedHealth } from './servers';
import { checkShortcut, recordedKeys, shortcutText } from './shortcut-recorder';

describe('global shortcut recorder', () => {
  it.each([
    [['Control', 'Shift', 'K'], ['Control', 'Shift', 'K'], 'save', 'Control+Shift+K'],
    [['Control', 'Alt', 'Shift', 'K'], ['Control', 'Alt', 'K'], 'save', 'Control+Alt+K'],
    [['Control', 'C'], ['Control', 'C'], 'reserved', ''],
    [['Control', 'Shift', 'C'], ['Control', 'Shift', 'C'], 'save', 'Control+Shift+C'],
    [['Command', '5'], ['Command', '5'], 'reserved', ''],
    [['Shift', 'Alt'], ['Shift', 'Alt'], 'incomplete', ''],
    [['K'], ['K'], 'incomplete', ''],
    [['K', 'J', 'L', 'Control'], ['Control', 'K', 'J'], 'save', 'Control+K+J'],
  ])('holding %j records %j (%s)', (held, keys, check, text) => {
    expect(recordedKeys(held)).toEqual(keys);
    expect(checkShortcut(keys)).toBe(check);
    if (check === 'save') expect(shortcutText(keys)).toBe(text);
  });
});

describe('advanced tab', () => {
  const letters = { ...kShortcutLetters };
  it.each([
    ['K', { refuse: 'system', letter: 'K' }],
    [',', { refuse: 'system', letter: ',' }],
    ['T', { refuse: 'inUse', letter: 'T', rowKey: 'modeSwitch' }],
    ['S', { refuse: 'inUse', letter: 'S', rowKey: 'serviceList' }],
    ['W', { store: 'W' }],
    ['', { store: '' }],
    ['WX', { ignore: true }],
  ])('the letter "%s" gives %j', (text, result) => {
    expect(checkLetter(text, letters)).toEqual(result);
  });

  it.each([
    // text, rule, stored at the change, stored when left
    ['', { min: 10 }, undefined, 10],
    ['5', { min: 10 }, 5, 10],
    ['150', { min: 10, max: 100, empty: 100 }, 150, 100],
    ['', { min: 10, max: 100, empty: 100 }, 100, 10],
    ['', { min: 0, empty: 0 }, 0, undefined],
    ['42', { min: 1 }, 42, undefined],
    ['', { empty: 0 }, 0, undefined],
  ])('a number field with "%s" and %j stores %s, then %s', (text, rule, onChange, onBlur) => {
    expect(numberOnChange(text, rule)).toBe(onChange);
    expect(numberOnBlur(text, rule)).toBe(onBlur);
  });
});

describe('folder lists', () => {
  it.each([
    [['/a/b'], ['/a/b'], [], ['duplicate']],
    [['/a/b/c'], ['/a/b'], [], ['inside']],
    [['/a/bc'], ['/a/b'], ['/a/bc'], []],
    [['/x/y'], ['/'], [], ['inside']],
    [['/n', '/a/b', '/m'], ['/a/b'], ['/n', '/m'], ['duplicate']],
    // Compared with the list before the choice, not with folders chosen together.
    [['/p', '/p/q'], [], ['/p', '/p/q'], []],
  ])('choosing %j with %j listed accepts %j', (chosen, list, accepted, reasons) => {
    const result = acceptFolders(chosen, list);
    expect(result.accepted).toEqual(accepted);
    expect(result.refused.map((r) => r.reason)).toEqual(reasons);
  });
});

describe('extensions tab', () => {
  it('names a row by its own id at the top and by its parent below', () => {
    expect(bundleIdOf({ id: 'E', developer: 'D' })).toEqual({ developer: 'D', extension_id: 'E', sub_extension_id: null });
    expect(bundleIdOf({ id: 'C' }, { id: 'E', developer: 'D' })).toEqual({ developer: 'D', extension_id: 'E', sub_extension_id: 'C' });
    expect(bundleIdOf({ id: 'Calculator' })).toEqual({ developer: null, extension_id: 'Calculator', sub_extension_id: null });
  });

  it.each([
    ['quicklink', 'Quicklink'],
    ['ai_extension', 'AI Extension'],
    ['command', 'Command'],
  ])('shows the type %s as %s', (type, text) => expect(typeText(type)).toBe(text));

  it.each([
    ['F5', true],
    ['Control+K', true],
    ['K', false],
    ['Control+Shift', false],
    ['Shift+F5', true],
  ])('the hotkey %s is complete: %s', (text, complete) => {
    const keys = parseHotkey(text, hotkeyKeys(false));
    expect(keys.map((k) => k.shell).join('+')).toBe(text);
    expect(isCompleteHotkey(keys)).toBe(complete);
  });
});

describe('servers tab', () => {
  const server = { id: 's1', auth_provider: { sso: { url: 'https://sso.example' } } };
  it('builds the sign-in address with the provider, the product and the request id', () => {
    expect(signInPageAddress(server, 'r-1')).toBe('https://sso.example/?provider=s1&product=vimo&request_id=r-1');
  });

  it('lists the built-in servers first', () => {
    const { builtin, others } = sidebarGroups([{ id: 'a' }, { id: 'b', builtin: true }, { id: 'c' }]);
    expect([...builtin, ...others].map((s) => s.id)).toEqual(['b', 'a', 'c']);
  });

  it('marks the selected server without health red only while a failure of its own commands is listed', () => {
    const list = [{ id: 'a' }, { id: 'b', health: { status: 'green' } }];
    const toast = (type: ErrorEntry['type'], serverId?: string): ErrorEntry => ({ id: '1', type, message: 'm', timestamp: 0, ...(serverId ? { serverId } : {}) });
    expect(withSelectedHealth(list, 'a', [])).toBe(list);
    // A warning, an info toast, a failure without a server, another server's failure.
    expect(withSelectedHealth(list, 'a', [toast('warning', 'a'), toast('info', 'a'), toast('error'), toast('error', 'b')])).toBe(list);
    expect(withSelectedHealth(list, 'a', [toast('error', 'a')])[0]!.health).toEqual({ services: {}, status: 'red' });
    expect(withSelectedHealth(list, 'b', [toast('error', 'b')])[1]!.health).toEqual({ services: {}, status: 'green' });
  });

  it.each([
    [{ icon: 'font_db' }, { font: 'font_db' }],
    [{ connector: { id: 'c1' } }, { src: 'https://srv/icons/c1.png' }],
    [{ connector: { id: 'c2' } }, { src: 'https://cdn.example/c2.png' }],
    [{ connector: { id: 'missing' } }, {}],
  ])('a data source %j shows %j', (source, icon) => {
    const connectors = [
      { id: 'c1', icon: '/icons/c1.png' },
      { id: 'c2', icon: 'https://cdn.example/c2.png' },
    ];
    expect(dataSourceIcon(source, connectors, 'https://srv')).toEqual(icon);
  });
});
