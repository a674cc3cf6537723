import { isModifierKey, sortKeys } from '@/lib/helpers/keys';

// The global shortcut recorder's rules, apart from the page.

// Combinations the recorder refuses: the editing keys and the program's own keys.
export const kReservedShortcuts: readonly (readonly [string, string])[] = [
  ...['C', 'V', 'X', 'A', 'Z', 'Q'].map((k) => ['Command', k] as const),
  ...['C', 'V', 'X', 'A', 'Z'].map((k) => ['Control', k] as const),
  ...['I', 'T', 'N', 'G', 'O', 'U', 'M', 'Enter', 'ArrowLeft', 'ArrowRight', 'ArrowUp', 'ArrowDown'].map((k) => ['Command', k] as const),
  ...['0', '1', '2', '3', '4', '5', '6', '7', '8', '9'].map((k) => ['Command', k] as const),
];

// The recorded keys from the keys held, in the order first pressed: at most the first two
// modifiers, then at most the first two other keys.
export function recordedKeys(held: readonly string[]): string[] {
  const modifiers = held.filter(isModifierKey).slice(0, 2);
  const others = held.filter((k) => !isModifierKey(k)).slice(0, 2);
  return [...modifiers, ...others];
}

export type SaveCheck = 'save' | 'incomplete' | 'reserved';

// Whether `keys` may become the global shortcut.
export function checkShortcut(keys: readonly string[]): SaveCheck {
  if (keys.length < 2 || !keys.some(isModifierKey) || !keys.some((k) => !isModifierKey(k))) return 'incomplete';
  const reserved = kReservedShortcuts.some(
    (pair) => pair.length === keys.length && pair.every((k, i) => k.toLowerCase() === keys[i]!.toLowerCase()),
  );
  return reserved ? 'reserved' : 'save';
}

export function shortcutText(keys: readonly string[]): string {
  return sortKeys(keys).join('+');
}
