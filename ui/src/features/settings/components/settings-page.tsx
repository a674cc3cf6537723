import { lazy, Suspense, useEffect, useState, type ComponentType } from 'react';
import { useTranslation } from 'react-i18next';

import { SpriteIcon } from '@/components/ui/sprite-icon';
import { kAppVersionText } from '@/lib/config';
import { listenEvent } from '@/lib/events/emit';
import { platformAdapter } from '@/lib/platform-adapter';
import { useAppearanceStore } from '@/lib/stores/appearance-store';
import { useAppStore } from '@/lib/stores/app-store';
import { useConnectStore } from '@/lib/stores/connect-store';
import { useExtensionsStore } from '@/lib/stores/extensions-store';

import { useTray } from '@/features/settings/hooks/use-tray';
import { announceStore } from '@/features/settings/lib/announce';
import { GeneralSettings } from '@/features/settings/components/general-settings';

export const kTabs = ['general', 'extensions', 'connect', 'advanced', 'about'] as const;
export type Tab = (typeof kTabs)[number];

const kTabKeys: Record<Tab, string> = {
  general: 'settings.tabs.general',
  extensions: 'settings.tabs.extensions',
  connect: 'settings.tabs.connect',
  advanced: 'settings.tabs.advanced',
  about: 'settings.tabs.about',
};
const kTabIcons: Record<Tab, string> = {
  general: 'font_settings',
  extensions: 'font_app',
  connect: 'font_link',
  advanced: 'font_list',
  about: 'font_detail',
};

const lazyTab = (load: () => Promise<ComponentType>) => lazy(() => load().then((c) => ({ default: c })));
const kContent: Record<Tab, ComponentType> = {
  general: GeneralSettings,
  extensions: lazyTab(() => import('./extensions-settings').then((m) => m.ExtensionsSettings)),
  connect: lazyTab(() => import('./server-settings').then((m) => m.ServerSettings)),
  advanced: lazyTab(() => import('./advanced-settings').then((m) => m.AdvancedSettings)),
  about: lazyTab(() => import('./about-settings').then((m) => m.AboutSettings)),
};

export const isTab = (value: unknown): value is Tab => (kTabs as readonly unknown[]).includes(value);

// The settings window: five tabs (only the chosen one exists), the footer, the store
// announcements to the other windows, and the tray menu. The page lives as long as the
// program: the window is made hidden at start and closing it only hides it.
export function SettingsPage() {
  const { t } = useTranslation();
  const [tab, setTab] = useState<Tab>('general');
  useTray();

  useEffect(() => {
    const stops = [
      listenEvent('tab_index', ({ payload }) => {
        if (isTab(payload)) setTab(payload);
      }),
      listenEvent('config-extension', ({ payload }) => {
        if (typeof payload !== 'string') return;
        platformAdapter.showWindow().catch((error: unknown) => console.error('show settings', error));
        setTab('extensions');
        useExtensionsStore.getState().setConfigId(payload);
      }),
      announceStore(useConnectStore, 'change-connect-store'),
      announceStore(useAppStore, 'change-app-store'),
      announceStore(useAppearanceStore, 'change-appearance-store'),
    ];
    return () => stops.forEach((stop) => stop());
  }, []);

  const Content = kContent[tab];
  return (
    <div className="flex h-screen flex-col bg-background text-foreground" data-testid="settings-page" data-tab={tab}>
      <nav className="flex shrink-0 border-b border-border" role="tablist">
        {kTabs.map((value) => (
          <button
            key={value}
            type="button"
            role="tab"
            aria-selected={tab === value}
            data-testid={`tab-${value}`}
            onClick={() => setTab(value)}
            className={`flex flex-1 items-center justify-center gap-2 py-3 text-sm ${tab === value ? 'border-b-2 border-primary font-medium text-primary' : 'text-muted-foreground hover:text-foreground'}`}
          >
            <SpriteIcon name={kTabIcons[value]} className="h-4 w-4" />
            {t(kTabKeys[value])}
          </button>
        ))}
      </nav>
      <main className={`min-h-0 flex-1 px-6 py-4 ${tab === 'extensions' ? 'overflow-hidden' : 'overflow-auto'}`}>
        <Suspense fallback={null}>
          <Content />
        </Suspense>
      </main>
      <footer className="flex h-10 shrink-0 items-center justify-between border-t border-border px-4 text-xs text-muted-foreground">
        <span className="flex items-center gap-2">
          <img src="/icon.ico" alt="" className="h-4 w-4" />
          Vimo
        </span>
        <span>Version {kAppVersionText}</span>
      </footer>
    </div>
  );
}
