import { platformAdapter } from '@/lib/platform-adapter';
import { useThemeStore, type ThemeChoice } from '@/lib/stores/theme-store';

// Applies the chosen theme to this window: the shell's window theme (none follows the
// system) and `isDark` for the page.
export async function applyTheme(choice: ThemeChoice): Promise<void> {
  const requested = choice === 'auto' ? null : choice;
  await platformAdapter.setWindowTheme(requested).catch(() => {
    // A shell without window themes: the page still follows the choice.
  });
  const effective = requested ?? (await platformAdapter.getWindowTheme());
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
