import { isMac } from './platform';

// Key names as shortcut hints show them, and the modifier of in-window shortcuts.

const kMacSymbols: Record<string, string> = { ctrl: '⌃', shift: '⇧', alt: '⌥', meta: '⌘' };
const kOtherSymbols: Record<string, string> = { ctrl: 'Ctrl', shift: 'Shift', alt: 'Alt', meta: 'Win' };
const kModifierAliases: Record<string, string> = {
  Control: 'ctrl',
  control: 'ctrl',
  Ctrl: 'ctrl',
  ctrl: 'ctrl',
  Shift: 'shift',
  shift: 'shift',
  Alt: 'alt',
  alt: 'alt',
  Option: 'alt',
  option: 'alt',
  Meta: 'meta',
  meta: 'meta',
  Command: 'meta',
  command: 'meta',
  super: 'meta',
};
const kCommonSymbols: Record<string, string> = {
  Space: 'Space',
  space: 'Space',
  Enter: '↩︎',
  Backspace: '⌫',
  Delete: 'Del',
  Escape: 'Esc',
  ArrowUp: '↑',
  ArrowDown: '↓',
  ArrowLeft: '←',
  ArrowRight: '→',
  Tab: '⇥',
};

export const kModifierNames = ['Control', 'Alt', 'Shift', 'Meta', 'Command'] as const;

function stripPrefix(name: string): string {
  return name.replace(/^(Key|Digit|Numpad)/, '');
}

export function keySymbol(name: string, mac = isMac()): string {
  const modifier = kModifierAliases[name];
  if (modifier) return (mac ? kMacSymbols : kOtherSymbols)[modifier]!;
  return kCommonSymbols[name] ?? stripPrefix(name);
}

export function modifierKeyName(mac = isMac()): 'Meta' | 'Control' {
  return mac ? 'Meta' : 'Control';
}

export function isModifierPressed(event: { metaKey: boolean; ctrlKey: boolean }, mac = isMac()): boolean {
  return mac ? event.metaKey : event.ctrlKey;
}

export function normalizeKeyCode(code: string): string {
  const sided = /^(Control|Shift|Alt|Meta)(Left|Right)$/.exec(code);
  if (sided) return sided[1] === 'Meta' ? 'Command' : sided[1]!;
  if (code === 'Space') return code;
  return stripPrefix(code);
}

export function isModifierKey(name: string): boolean {
  return (kModifierNames as readonly string[]).includes(name);
}

export function sortKeys(keys: readonly string[]): string[] {
  const rank = (k: string) => (kModifierNames as readonly string[]).indexOf(k);
  const modifiers = keys.filter(isModifierKey).sort((a, b) => rank(a) - rank(b));
  return [...modifiers, ...keys.filter((k) => !isModifierKey(k))];
}

// Whether the configured in-window modifier ("meta", "ctrl" or "alt") is held.
export function holdsModifier(
  event: { metaKey: boolean; ctrlKey: boolean; altKey: boolean },
  modifierKey: string,
): boolean {
  if (modifierKey === 'meta') return event.metaKey;
  if (modifierKey === 'alt') return event.altKey;
  return event.ctrlKey;
}

// The symbol of the configured modifier ("meta", "ctrl", "alt").
export function modifierSymbol(modifierKey: string, mac = isMac()): string {
  return keySymbol(modifierKey, mac);
}
