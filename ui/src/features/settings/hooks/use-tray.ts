import { useEffect } from 'react';
import { useTranslation } from 'react-i18next';

import { shellProcessExit } from '@/lib/commands/shell/process-exit';
import { shellTraySet, type TrayMenuItem } from '@/lib/commands/shell/tray';
import { emitEvent, listenEvent } from '@/lib/events/emit';
import { namedCommand } from '@/lib/named-commands';
import { useAppStore } from '@/lib/stores/app-store';

// The tray menu: the settings page builds it (the shell shows it) and answers its items.

export const kTrayItemIds = { show: 'show_vimo', settings: 'show_settings', checkUpdate: 'check_update', quit: 'quit' } as const;

export function trayMenu(t: (key: string) => string, shortcut: readonly unknown[]): TrayMenuItem[] {
  return [
    { id: kTrayItemIds.show, text: t('tray.showVimo'), accelerator: shortcut.join('+') },
    { separator: true },
    { id: kTrayItemIds.settings, text: t('tray.settings') },
    { id: kTrayItemIds.checkUpdate, text: t('tray.checkUpdate') },
    { separator: true },
    { id: kTrayItemIds.quit, text: t('tray.quitVimo'), accelerator: 'CommandOrControl+Q' },
  ];
}

async function onTrayItem(id: unknown): Promise<void> {
  switch (id) {
    case kTrayItemIds.show:
      await namedCommand('show_vimo');
      break;
    case kTrayItemIds.settings:
      await namedCommand('show_settings');
      break;
    case kTrayItemIds.checkUpdate:
      await namedCommand('show_check');
      await emitEvent('check-update');
      break;
    case kTrayItemIds.quit:
      await shellProcessExit(0);
      break;
    default:
      break;
  }
}

// Keeps the tray menu in step with the language and the global shortcut. Nothing is set
// until the shortcut is known (the General tab loads it), so a menu never shows an empty
// accelerator. Failures of the shell leave the tray as it was.
export function useTray(): void {
  const { t, i18n } = useTranslation();
  const shortcut = useAppStore((s) => s.showVimoShortcuts);
  const language = i18n.language;

  useEffect(() => {
    if (shortcut.length === 0) return;
    shellTraySet(trayMenu(t, shortcut), 'Vimo').catch((error: unknown) => console.error('tray', error));
  }, [t, language, shortcut]);

  useEffect(
    () =>
      listenEvent<{ id?: unknown }>('tray-menu-click', ({ payload }) => {
        onTrayItem(payload?.id).catch((error: unknown) => console.error('tray item', error));
      }),
    [],
  );
}
