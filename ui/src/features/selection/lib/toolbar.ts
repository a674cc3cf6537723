import type { ToolbarButton, ToolbarIcon } from '@/lib/stores/selection-store';

// The toolbar's pure rules: its auto-hide delay, the text of a "selection-text" payload,
// which symbol a button's icon names, and the width the window takes.

export const kAutoHideKey = 'selection_auto_hide_ms';
export const kDefaultAutoHideMs = 5000;
export const kToolbarHeight = 32;
// The icon set a button's icon names with {type, name}.
export const kIconSetType = 'icon-set';
// The symbol shown for an icon that names nothing known.
export const kFallbackSymbol = 'Search';
export const kFallbackColour = '#6366F1';

// The delay stored under `selection_auto_hide_ms` when it is a finite number above 0,
// else 5000 milliseconds.
export function autoHideDelay(storage: Pick<Storage, 'getItem'> | undefined): number {
  let stored: string | null = null;
  try {
    stored = storage?.getItem(kAutoHideKey) ?? null;
  } catch {
    // No storage: the default.
  }
  const value = stored === null || stored.trim() === '' ? NaN : Number(stored);
  return Number.isFinite(value) && value > 0 ? value : kDefaultAutoHideMs;
}

// The payload's text: the payload itself when it is text, else its `text` when that is.
export function selectedTextOf(payload: unknown): string {
  if (typeof payload === 'string') return payload;
  if (payload && typeof payload === 'object') {
    const text = (payload as { text?: unknown }).text;
    if (typeof text === 'string') return text;
  }
  return '';
}

// "file-text", "file_text" and "file text" become "FileText".
export function pascalCase(name: string): string {
  return name
    .split(/[-_\s]+/)
    .filter(Boolean)
    .map((word) => word.charAt(0).toUpperCase() + word.slice(1))
    .join('');
}

export type ResolvedIcon = { kind: 'symbol'; name: string; colour?: string } | { kind: 'image'; src: string };

// What a button's icon shows: a symbol of the icon set (by its exact name, else by the
// name in PascalCase), a data-address image, else the search symbol (coloured when the
// icon is of no known kind).
export function resolveIcon(icon: ToolbarIcon | undefined, symbols: ReadonlySet<string>): ResolvedIcon {
  if (icon?.type === 'custom') {
    const dataUrl = (icon as { dataUrl?: unknown }).dataUrl;
    if (typeof dataUrl === 'string' && dataUrl.startsWith('data:')) return { kind: 'image', src: dataUrl };
    return { kind: 'symbol', name: kFallbackSymbol, colour: kFallbackColour };
  }
  if (icon?.type === kIconSetType) {
    const name = typeof (icon as { name?: unknown }).name === 'string' ? (icon as { name: string }).name : '';
    if (symbols.has(name)) return { kind: 'symbol', name };
    const pascal = pascalCase(name);
    if (symbols.has(pascal)) return { kind: 'symbol', name: pascal };
    return { kind: 'symbol', name: kFallbackSymbol };
  }
  return { kind: 'symbol', name: kFallbackSymbol, colour: kFallbackColour };
}

// The window width for a toolbar row `natural` pixels wide on one line.
export function toolbarWidth(natural: number, iconsOnly: boolean): number {
  const [min, max] = iconsOnly ? [160, 640] : [240, 960];
  return Math.max(min, Math.min(max, Math.ceil(natural + 12)));
}

// The buttons shown while the user has configured none: search, copy and read aloud.
export const kDefaultButtons: readonly ToolbarButton[] = [
  { id: 'search', labelKey: 'selection.actions.search', icon: { type: kIconSetType, name: 'search' }, action: { type: 'search' } },
  { id: 'copy', labelKey: 'selection.actions.copy', icon: { type: kIconSetType, name: 'copy' }, action: { type: 'copy' } },
  { id: 'speak', labelKey: 'selection.actions.speak', icon: { type: kIconSetType, name: 'volume-2' }, action: { type: 'speak' } },
];
