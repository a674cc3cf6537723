import { useEffect } from 'react';
import { useTranslation } from 'react-i18next';

import { kActionMenuId } from '@/features/launcher/components/action-menu';
import { listExtensions, type ExtensionRecord } from '@/lib/commands/extension/list-extensions';
import { deepLinkStartLinks } from '@/lib/commands/shell/deep-link-start-links';
import { showSettings } from '@/lib/commands/window/show-settings';
import { errorMessage, failureToastText } from '@/lib/errors/error-message';
import { reportUnhandledRejections } from '@/lib/errors/report-unhandled-rejections';
import { handleUrl, isPastedCallback } from '@/lib/events/deep-link';
import { emitEvent, listenEvent } from '@/lib/events/emit';
import { isModifierPressed } from '@/lib/helpers/keys';
import { useServerList } from '@/lib/hooks/use-server-list';
import { platformAdapter } from '@/lib/platform-adapter';
import { installStoreServerSession } from '@/lib/server-session';
import { useAppStore } from '@/lib/stores/app-store';
import { useExtensionsStore } from '@/lib/stores/extensions-store';
import { useSearchStore } from '@/lib/stores/search-store';
import { attachSelectionStore } from '@/lib/stores/selection-store';
import { useShortcutsStore } from '@/lib/stores/shortcuts-store';
import { useThemeStore } from '@/lib/stores/theme-store';
import { applyTheme, isThemeChoice, markDocumentTheme } from '@/lib/theme';


// Shows the settings window (one of the windows the shell made at start); the tab to
// open travels as the event "tab_index".
export function openSettingsWindow(): Promise<unknown> {
  return showSettings().catch((error: unknown) => useAppStore.getState().addError(failureToastText('open_settings', error)));
}

// Esc: leave a text field; else close the action menu (from its filter field too); else the history popover;
// else hide the window (unless a view extension is open).
export function onEscape(event: KeyboardEvent): void {
  if (event.key !== 'Escape') return;
  event.preventDefault();
  event.stopPropagation();
  const active = document.activeElement;
  const search = useSearchStore.getState();
  // The action menu's own filter field closes the menu at once: the menu gives the search
  // box its focus back, where a blurred field would leave nothing focused and typed keys lost.
  const inMenu = active instanceof Element && active.closest(`#${kActionMenuId}`) !== null;
  if (!inMenu && (active instanceof HTMLInputElement || active instanceof HTMLTextAreaElement)) {
    active.blur();
    return;
  }
  if (search.visibleContextMenu) {
    search.setVisibleContextMenu(false);
    return;
  }
  const history = document.querySelector<HTMLElement>('[data-history-popover-button][aria-expanded="true"]');
  if (history) {
    history.click();
    return;
  }
  if (!search.viewExtensionOpened) {
    platformAdapter.hideWindow().catch((error: unknown) => useAppStore.getState().addError(failureToastText('hide', error)));
  }
}

// The duties every window's root layout runs when it mounts.
export function useRootDuties(): void {
  const { i18n } = useTranslation();
  const language = useAppStore((s) => s.language);
  const activeTheme = useThemeStore((s) => s.activeTheme);
  const isDark = useThemeStore((s) => s.isDark);

  useEffect(() => installStoreServerSession(), []);
  useEffect(() => attachSelectionStore(), []);
  useServerList();

  // Deep links: the start links (the first), later links, and pasted callback links.
  useEffect(() => {
    deepLinkStartLinks().then(
      (links) => {
        if (Array.isArray(links) && typeof links[0] === 'string') void handleUrl(links[0]);
      },
      (error: unknown) => {
        // A shell that does not offer deep links (yet) has none to hand over.
        const message = errorMessage(error);
        if (!/not available|unknown command/.test(message)) useAppStore.getState().addError(`Failed to get initial URLs: ${message}`);
      },
    );
    const stop = listenEvent<string[]>('deep-link', ({ payload }) => {
      const first = Array.isArray(payload) ? payload[0] : payload;
      if (typeof first === 'string') void handleUrl(first);
    });
    const onPaste = (e: ClipboardEvent) => {
      const text = e.clipboardData?.getData('text') ?? '';
      if (isPastedCallback(text)) void handleUrl(text);
    };
    window.addEventListener('paste', onPaste);
    return () => {
      stop();
      window.removeEventListener('paste', onPaste);
    };
  }, []);

  useEffect(() => {
    if (i18n.language !== language) void i18n.changeLanguage(language);
  }, [i18n, language]);

  // Theme: the settings window's buttons, and the system while "auto".
  useEffect(() => {
    const stopEvent = listenEvent('theme-changed', ({ payload }) => {
      if (!isThemeChoice(payload)) return;
      useThemeStore.setState({ activeTheme: payload, isDark: payload === 'dark' });
    });
    const stopSystem = platformAdapter.onThemeChanged((theme) => {
      if (useThemeStore.getState().activeTheme === 'auto') useThemeStore.getState().setIsDark(theme === 'dark');
    });
    return () => {
      stopEvent();
      stopSystem();
    };
  }, []);
  useEffect(() => {
    applyTheme(activeTheme);
  }, [activeTheme]);
  useEffect(() => markDocumentTheme(isDark), [isDark]);

  useEffect(() => reportUnhandledRejections(window, (m) => platformAdapter.error(m)), []);

  // Esc, the settings window (modifier+Comma, "open_settings"), modifier tracking.
  useEffect(() => {
    const onKeyDown = (e: KeyboardEvent) => {
      if (e.key === 'Escape') return onEscape(e);
      if (e.code === 'Comma' && isModifierPressed(e)) {
        e.preventDefault();
        void openSettingsWindow();
      }
    };
    const trackModifier = (e: KeyboardEvent) => {
      const { modifierKey } = useShortcutsStore.getState();
      const names: Record<string, string> = { meta: 'Meta', ctrl: 'Control', alt: 'Alt' };
      if (e.key !== names[modifierKey]) return;
      useShortcutsStore.setState({
        openPopover: document.querySelector('[data-popover-panel]') !== null,
        modifierKeyPressed: e.type === 'keydown',
      });
    };
    window.addEventListener('keydown', onKeyDown);
    window.addEventListener('keydown', trackModifier);
    window.addEventListener('keyup', trackModifier);
    const stop = listenEvent<string>('open_settings', ({ payload }) => {
      const tab = typeof payload === 'string' ? payload : '';
      void emitEvent('tab_index', tab);
      void openSettingsWindow();
    });
    return () => {
      window.removeEventListener('keydown', onKeyDown);
      window.removeEventListener('keydown', trackModifier);
      window.removeEventListener('keyup', trackModifier);
      stop();
    };
  }, []);

  // The disabled extensions, rebuilt at every window start.
  useEffect(() => {
    void listExtensions(false).then(
      (reply) => {
        if (!Array.isArray(reply)) return;
        const disabled = (reply as ExtensionRecord[]).filter((e) => e?.enabled === false).map((e) => e.id);
        useExtensionsStore.getState().setDisabledExtensions(disabled);
      },
      (error: unknown) => console.error('list_extensions', error),
    );
  }, []);
}
