import { platformAdapter } from '@/lib/platform-adapter';
import { useThemeStore, type ThemeChoice } from '@/lib/stores/theme-store';

// Applies the chosen theme to this window's page: `isDark` from the choice, or from the
// system while "auto".
export function applyTheme(choice: ThemeChoice): void {
  const effective = choice === 'auto' ? platformAdapter.systemTheme() : choice;
  useThemeStore.getState().setIsDark(effective === 'dark');
}

// The document element carries the effective theme as its only class and as data-theme.
export function markDocumentTheme(isDark: boolean, root: HTMLElement = document.documentElement): void {
  const word = isDark ? 'dark' : 'light';
  root.className = word;
  root.setAttribute('data-theme', word);
}

export function isThemeChoice(value: unknown): value is ThemeChoice {
  return value === 'light' || value === 'dark' || value === 'auto';
}
