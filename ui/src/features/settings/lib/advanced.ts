import type { kShortcutLetters } from '@/lib/stores/shortcuts-store';

// The Advanced tab's rules: which letters an in-window shortcut may take, and how its
// number fields turn text into stored values.

export type LetterField = Exclude<keyof typeof kShortcutLetters, 'voiceInput'>;

// The fifteen letter rows in display order: row key, store field, default letter.
export const kLetterRows: readonly (readonly [string, LetterField, string])[] = [
  ['modeSwitch', 'modeSwitch', 'T'],
  ['returnToInput', 'returnToInput', 'I'],
  ['addFile', 'addFile', 'A'],
  ['deepThinking', 'deepThinking', 'D'],
  ['internetSearch', 'internetSearch', 'G'],
  ['internetSearchScope', 'internetSearchScope', 'J'],
  ['mcpSearch', 'mcpSearch', 'B'],
  ['mcpSearchScope', 'mcpSearchScope', 'L'],
  ['historicalRecords', 'historicalRecords', 'Y'],
  ['aiAssistant', 'aiAssistant', 'U'],
  ['newSession', 'newSession', 'N'],
  ['fixedWindow', 'fixedWindow', 'P'],
  ['serviceList', 'serviceListShortcut', 'S'],
  ['external', 'external', 'E'],
  ['aiOverview', 'aiOverview', 'O'],
];

export const kSystemLetters: readonly string[] = ['C', 'V', 'X', 'Z', 'Q', 'H', 'K', ','];

export type LetterCheck = { store: string } | { refuse: 'system'; letter: string } | { refuse: 'inUse'; letter: string; rowKey: string } | { ignore: true };

// What a letter row does with `text` (already upper-cased): store it, refuse it with a
// warning, or ignore it (more than one character).
export function checkLetter(text: string, letters: Readonly<Record<LetterField, string>>): LetterCheck {
  if (text.length > 1) return { ignore: true };
  if (kSystemLetters.includes(text)) return { refuse: 'system', letter: text };
  if (text !== '') {
    const holder = kLetterRows.find(([, field]) => letters[field] === text);
    if (holder) return { refuse: 'inUse', letter: text, rowKey: holder[0] };
  }
  return { store: text };
}

export interface NumberRule {
  min?: number;
  max?: number;
  // What an empty field stores; undefined: nothing is stored.
  empty?: number;
}

// The value a change of the field's text stores; undefined: store nothing.
export function numberOnChange(text: string, rule: NumberRule): number | undefined {
  if (text.trim() === '') return rule.empty;
  const n = Number(text);
  return Number.isFinite(n) ? n : undefined;
}

// The value stored when the field is left: within the limits (an empty field counts as
// 0); undefined when the row has no limits or the value is within them.
export function numberOnBlur(text: string, rule: NumberRule): number | undefined {
  if (rule.min === undefined && rule.max === undefined) return undefined;
  const n = text.trim() === '' ? 0 : Number(text);
  if (!Number.isFinite(n)) return rule.min;
  if (rule.min !== undefined && n < rule.min) return rule.min;
  if (rule.max !== undefined && n > rule.max) return rule.max;
  return undefined;
}
