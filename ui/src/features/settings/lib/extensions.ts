import type { ExtensionBundleId } from '@/lib/commands/extension/extension-settings';

// The Extensions tab's rules apart from the page: bundle ids, type names, categories and
// the hotkey recorder's key table.

export interface ExtensionItem {
  id: string;
  name?: string;
  icon?: string;
  type?: string;
  platforms?: string[] | null;
  developer?: string | null;
  enabled?: boolean;
  alias?: string | null;
  hotkey?: string | null;
  commands?: ExtensionItem[] | null;
  scripts?: ExtensionItem[] | null;
  quicklinks?: ExtensionItem[] | null;
  description?: string;
  [field: string]: unknown;
}

export const kCategories = ['All', 'Commands', 'Scripts', 'Apps', 'Quicklinks'] as const;
export type Category = (typeof kCategories)[number];
export const kCategoryType: Record<Category, string | undefined> = {
  All: undefined,
  Commands: 'command',
  Scripts: 'script',
  Apps: 'application',
  Quicklinks: 'quicklink',
};

// Types that take neither an alias nor a hotkey.
export const kNoAliasTypes: readonly string[] = ['group', 'calculator', 'extension', 'ai_extension'];

export function typeText(type: string | undefined): string {
  if (!type) return '';
  if (type === 'ai_extension') return 'AI Extension';
  return type
    .split(/[_\s-]+/)
    .filter(Boolean)
    .map((w) => w.charAt(0).toUpperCase() + w.slice(1))
    .join(' ');
}

export interface Parent {
  id: string;
  developer?: string | null;
}

// The bundle id of a row: a top-level record names itself; a sub-item names its parent
// and itself, and takes the parent's developer when it has none.
export function bundleIdOf(record: ExtensionItem, parent?: Parent): ExtensionBundleId {
  return {
    developer: record.developer ?? parent?.developer ?? null,
    extension_id: parent ? parent.id : record.id,
    sub_extension_id: parent ? record.id : null,
  };
}

export function hasSubItems(record: ExtensionItem): boolean {
  return record.id === 'Applications' || [record.commands, record.scripts, record.quicklinks].some(Array.isArray);
}

export const byName = (a: { name?: string }, b: { name?: string }) => (a.name ?? '').localeCompare(b.name ?? '');

// Whether the row is shown on this platform: no list of platforms, or one naming it.
export function shownOn(record: ExtensionItem, platform: string): boolean {
  return !Array.isArray(record.platforms) || record.platforms.includes(platform);
}

// The hotkey recorder's keys: event name (the browser's key code, or the key name for
// modifiers), shell name (in the stored text) and symbol (shown).
export interface HotkeyKey {
  event: string;
  shell: string;
  symbol: string;
  modifier?: boolean;
}

function plain(event: string, shell = event, symbol = shell): HotkeyKey {
  return { event, shell, symbol };
}

export function hotkeyKeys(mac: boolean): HotkeyKey[] {
  const letters = (row: string) => [...row].map((c) => plain(`Key${c}`, c));
  return [
    { event: 'Shift', shell: 'Shift', symbol: mac ? '⇧' : 'Shift', modifier: true },
    { event: 'Control', shell: 'Control', symbol: mac ? '⌃' : 'Ctrl', modifier: true },
    { event: 'Alt', shell: 'Alt', symbol: mac ? '⌥' : 'Alt', modifier: true },
    { event: 'Command', shell: 'Command', symbol: mac ? '⌘' : 'Super', modifier: true },
    plain('Escape', 'Escape', mac ? '⎋' : 'Esc'),
    ...Array.from({ length: 12 }, (_, i) => plain(`F${i + 1}`)),
    plain('Backquote', 'Backquote', '`'),
    ...[...'1234567890'].map((d) => plain(`Digit${d}`, d)),
    plain('Minus', '-'),
    plain('Equal', '='),
    plain('Backspace', 'Backspace', mac ? '⌫' : 'Backspace'),
    plain('Tab', 'Tab', mac ? '⇥' : 'Tab'),
    ...letters('QWERTYUIOP'),
    plain('BracketLeft', 'BracketLeft', '['),
    plain('BracketRight', 'BracketRight', ']'),
    plain('Backslash', 'Backslash', '\\'),
    ...letters('ASDFGHJKL'),
    plain('Semicolon', 'Semicolon', ';'),
    plain('Quote', 'Quote', "'"),
    plain('Enter', 'Enter', mac ? '↩︎' : 'Enter'),
    ...letters('ZXCVBNM'),
    plain('Comma', 'Comma', ','),
    plain('Period', 'Period', '.'),
    plain('Slash', 'Slash', '/'),
    plain('Space', 'Space', mac ? '␣' : 'Space'),
    plain('ArrowUp', 'ArrowUp', '↑'),
    plain('ArrowDown', 'ArrowDown', '↓'),
    plain('ArrowLeft', 'ArrowLeft', '←'),
    plain('ArrowRight', 'ArrowRight', '→'),
  ];
}

// A recorded hotkey is complete when it starts with a function key, or holds a modifier
// and another key.
export function isCompleteHotkey(keys: readonly HotkeyKey[]): boolean {
  if (keys.length > 0 && /^F([1-9]|1[0-2])$/.test(keys[0]!.event)) return true;
  return keys.some((k) => k.modifier) && keys.some((k) => !k.modifier);
}

// The recorded keys of a stored hotkey text ("Control+K").
export function parseHotkey(value: string | null | undefined, table: readonly HotkeyKey[]): HotkeyKey[] {
  if (!value) return [];
  return value
    .split('+')
    .map((part) => table.find((k) => k.shell === part))
    .filter((k): k is HotkeyKey => k !== undefined);
}

// The event name of a key press: the modifier's name ("Meta" is "Command"), else the key code.
export function hotkeyEventName(e: { key: string; code: string }): string {
  const key = e.key === 'Meta' ? 'Command' : e.key;
  return ['Shift', 'Control', 'Alt', 'Command'].includes(key) ? key : e.code;
}
