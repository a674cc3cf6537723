import { persistedStore, settersFor, type Setters } from './persisted';

export type ThemeChoice = 'dark' | 'light' | 'auto';
export const kThemes: readonly ThemeChoice[] = ['dark', 'light', 'auto'];

// The window theme: the choice is persisted ("auto" follows the system), `isDark` is
// the effective theme, worked out by each window's root layout.
const kFields = { activeTheme: 'auto' as ThemeChoice, isDark: false };
type Fields = typeof kFields;
export interface ThemeState extends Fields, Setters<Fields> {
  themes: readonly ThemeChoice[];
}

export const useThemeStore = persistedStore<ThemeState>(
  'active-theme',
  (set) => ({ themes: kThemes, ...kFields, ...settersFor(kFields, set) }),
  ['activeTheme'],
);
