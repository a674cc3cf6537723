import { isMac } from '@/lib/helpers/platform';

import { persistedStore, settersFor, type Setters } from './persisted';

export type ModifierKey = 'meta' | 'ctrl' | 'alt';

// In-window shortcut letters (one upper-case letter each) and the modifier they go with.
export const kShortcutLetters = {
  modeSwitch: 'T',
  returnToInput: 'I',
  voiceInput: 'K',
  addFile: 'A',
  deepThinking: 'D',
  internetSearch: 'G',
  internetSearchScope: 'J',
  mcpSearch: 'B',
  mcpSearchScope: 'L',
  historicalRecords: 'Y',
  aiAssistant: 'U',
  newSession: 'N',
  fixedWindow: 'P',
  serviceListShortcut: 'S',
  external: 'E',
  aiOverview: 'O',
};

const kFields = {
  modifierKey: (isMac() ? 'meta' : 'ctrl') as ModifierKey,
  modifierKeyPressed: false,
  openPopover: false,
  ...kShortcutLetters,
  resetFixedWindow: false,
};
type Fields = typeof kFields;
export type ShortcutsState = Fields & Setters<Fields>;

export const useShortcutsStore = persistedStore<ShortcutsState>(
  'shortcuts-store',
  (set) => ({ ...kFields, ...settersFor(kFields, set) }),
  [
    'modifierKey',
    ...(Object.keys(kShortcutLetters) as (keyof typeof kShortcutLetters)[]),
    'resetFixedWindow',
  ],
);
