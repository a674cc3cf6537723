import type { SearchDocument } from '@/lib/commands/search/query-vimo-fusion';
import type { StoreExtension } from '@/lib/stores/search-store';

import { calculatorPayload } from './group-hits';

export type EntryAction =
  | 'details'
  | 'install'
  | 'configure'
  | 'uninstall'
  | 'open'
  | 'copyLink'
  | 'copyAnswer'
  | 'copyAnswerInWords'
  | 'copyQuestionAndAnswer'
  | 'openFileLocation';

export interface MenuEntry {
  name: string; // catalogue key
  icon: string;
  keys: [string[], string[]]; // macOS, others
  shortcut: 'enter' | 'mod.enter' | 'mod.l' | 'mod.x' | 'mod.forwardslash';
  color?: string;
  action: EntryAction;
}

const enter: MenuEntry['keys'] = [['↩︎'], ['Enter']];
const modEnter: MenuEntry['keys'] = [['⌘', '↩︎'], ['Ctrl', 'Enter']];
const modL: MenuEntry['keys'] = [['⌘', 'L'], ['Ctrl', 'L']];

// The visible entries of the action menu for a selected store extension (while the
// store is shown) or a selected hit.
export function menuEntries(hit: SearchDocument | undefined, extension: StoreExtension | undefined, storeShown: boolean): MenuEntry[] {
  if (storeShown && extension) {
    const all: (MenuEntry & { hidden: boolean })[] = [
      { name: 'search.contextMenu.details', icon: 'font_detail', keys: enter, shortcut: 'enter', action: 'details', hidden: false },
      { name: 'search.contextMenu.install', icon: 'font_open', keys: modEnter, shortcut: 'mod.enter', action: 'install', hidden: Boolean(extension.installed) },
      { name: 'search.contextMenu.configureExtension', icon: 'font_settings', keys: [['⌘', '/'], ['Ctrl', '/']], shortcut: 'mod.forwardslash', action: 'configure', hidden: !extension.installed },
      { name: 'search.contextMenu.uninstall', icon: 'font_close', keys: [['⌘', 'X'], ['Ctrl', 'X']], shortcut: 'mod.x', color: '#fa4545', action: 'uninstall', hidden: !extension.installed },
    ];
    return all.filter((e) => !e.hidden);
  }
  if (!hit || hit.category === 'AI Overview') return [];
  if (calculatorPayload(hit)) {
    return [
      { name: 'search.contextMenu.copyAnswer', icon: 'font_copy', keys: enter, shortcut: 'enter', action: 'copyAnswer' },
      { name: 'search.contextMenu.copyUppercaseAnswer', icon: 'font_copy', keys: modEnter, shortcut: 'mod.enter', action: 'copyAnswerInWords' },
      { name: 'search.contextMenu.copyQuestionAndAnswer', icon: 'font_copy', keys: modL, shortcut: 'mod.l', action: 'copyQuestionAndAnswer' },
    ];
  }
  const entries: MenuEntry[] = [{ name: 'search.contextMenu.open', icon: 'font_open', keys: enter, shortcut: 'enter', action: 'open' }];
  if (hit.type !== 'AI Assistant' && hit.id !== 'Extension Store') {
    entries.push({ name: 'search.contextMenu.copyLink', icon: 'font_link', keys: modL, shortcut: 'mod.l', action: 'copyLink' });
  }
  if (hit.source?.id === 'File Search') {
    entries.push({ name: 'search.contextMenu.openFileLocation', icon: 'font_folder', keys: modEnter, shortcut: 'mod.enter', action: 'openFileLocation' });
  }
  return entries;
}

// Splits a text into words (spaces, punctuation, lower-to-upper changes), lower-cased
// and joined with single spaces.
export function normalizeName(text: string): string {
  return text
    .replace(/([a-z0-9])([A-Z])/g, '$1 $2')
    .split(/[\s\p{P}\p{S}]+/u)
    .filter(Boolean)
    .map((w) => w.toLowerCase())
    .join(' ');
}

export function filterEntries<T>(entries: readonly T[], filter: string, nameOf: (e: T) => string): T[] {
  const wanted = normalizeName(filter.trim());
  if (!wanted) return [...entries];
  return entries.filter((e) => normalizeName(nameOf(e)).includes(wanted));
}

// The shortcut a key press makes, when it is one the menu knows ("enter", "mod.l", …);
// a chord with the other system's modifier is none.
export function shortcutOf(e: { key: string; metaKey: boolean; ctrlKey: boolean; altKey: boolean; shiftKey: boolean }, mac: boolean): string | null {
  const mod = mac ? e.metaKey : e.ctrlKey;
  const wrongMod = mac ? e.ctrlKey : e.metaKey;
  if (wrongMod || e.altKey || e.shiftKey) return null;
  const names: Record<string, string> = { Enter: 'enter', '/': 'forwardslash', l: 'l', L: 'l', x: 'x', X: 'x', k: 'k', K: 'k', f: 'f', F: 'f' };
  const name = names[e.key];
  if (!name) return null;
  if (name === 'enter') return mod ? 'mod.enter' : 'enter';
  return mod ? `mod.${name}` : null;
}
