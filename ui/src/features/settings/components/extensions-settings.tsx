import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';

import { TextField } from '@/components/ui/text-field';
import { installLocalExtension } from '@/lib/commands/extension/extension-settings';
import { listExtensions } from '@/lib/commands/extension/list-extensions';
import { emitEvent } from '@/lib/events/emit';
import { showInstallError } from '@/lib/helpers/install-error';
import { platformAdapter } from '@/lib/platform-adapter';
import { useAppStore } from '@/lib/stores/app-store';
import { useExtensionsStore } from '@/lib/stores/extensions-store';

import { learnPending, useCommandReady } from '@/features/settings/hooks/use-command-ready';
import { refreshHotkeyRefusals, resetExtensionsTab, useExtensionsTab } from '@/features/settings/hooks/use-extensions-tab';
import { announceStore } from '@/features/settings/lib/announce';
import { byName, kCategories, kCategoryType, type ExtensionItem } from '@/features/settings/lib/extensions';
import { ExtensionDetail } from '@/features/settings/components/extension-detail';
import { ExtensionRow } from '@/features/settings/components/extension-row';
import { NotReadyHint } from '@/features/settings/components/setting-row';

// The Extensions tab: every extension in a tree with its type, alias, hotkey and switch,
// filtered by category and text; import from a folder; the details pane on the right.
export function ExtensionsSettings() {
  const { t } = useTranslation();
  const extensions = useExtensionsTab((s) => s.extensions);
  const currentCategory = useExtensionsTab((s) => s.currentCategory);
  const searchValue = useExtensionsTab((s) => s.searchValue);
  const configId = useExtensionsStore((s) => s.configId);
  const [menuOpen, setMenuOpen] = useState(false);
  const [reload, setReload] = useState(0);
  const listReady = useCommandReady('list_extensions');
  const importReady = useCommandReady('install_local_extension');

  useEffect(() => {
    resetExtensionsTab();
    void refreshHotkeyRefusals();
    return announceStore(useExtensionsStore, 'change-extensions-store');
  }, []);

  useEffect(() => {
    let live = true;
    listExtensions(false, searchValue, kCategoryType[currentCategory]).then(
      (reply) => {
        if (!live || !Array.isArray(reply)) return;
        const list = [...(reply as ExtensionItem[])].sort(byName);
        useExtensionsTab.setState({ extensions: list });
        const wanted = useExtensionsStore.getState().configId;
        const found = wanted ? list.find((e) => e.id === wanted) : undefined;
        if (found) {
          useExtensionsTab.setState({ activeExtension: found });
          useExtensionsStore.getState().setConfigId(undefined);
        }
      },
      (error: unknown) => {
        if (!learnPending('list_extensions', error)) console.error('list_extensions', error);
      },
    );
    return () => {
      live = false;
    };
  }, [searchValue, currentCategory, configId, reload]);

  const importLocal = async () => {
    setMenuOpen(false);
    const chosen = await platformAdapter.openFileDialog({ directory: true, multiple: false });
    const path = Array.isArray(chosen) ? chosen[0] : undefined;
    if (!path) return;
    try {
      await installLocalExtension(path);
      setReload((n) => n + 1);
      useAppStore.getState().addError(t('settings.extensions.hints.importSuccess'), 'info');
    } catch (error) {
      if (!learnPending('install_local_extension', error)) showInstallError(error);
    }
  };

  return (
    <section className="flex h-full gap-4" data-testid="extensions-settings">
      <div className="flex min-w-0 flex-[2] flex-col gap-3">
        <div className="relative flex items-center gap-2">
          <h1 className="text-lg font-semibold">{t('settings.extensions.title')}</h1>
          <button type="button" aria-label="Add" aria-expanded={menuOpen} data-testid="extensions-menu" onClick={() => setMenuOpen((o) => !o)} className="rounded-md border border-border px-2 text-sm">
            +
          </button>
          {menuOpen && (
            <div className="absolute top-8 left-24 z-20 flex flex-col rounded-md border border-border bg-popover p-1 text-sm shadow-lg">
              <button
                type="button"
                className="rounded-sm px-3 py-1.5 text-left hover:bg-accent"
                onClick={() => {
                  setMenuOpen(false);
                  void emitEvent('open-extension-store');
                }}
              >
                {t('settings.extensions.menuItem.extensionStore')}
              </button>
              <button type="button" disabled={!importReady.ready} className="rounded-sm px-3 py-1.5 text-left hover:bg-accent disabled:opacity-50" onClick={() => void importLocal().catch((error: unknown) => console.error('import', error))}>
                {t('settings.extensions.menuItem.localExtensionImport')}
              </button>
              <NotReadyHint hint={importReady.hint} />
            </div>
          )}
        </div>
        <div className="flex items-center gap-2">
          <div className="flex gap-1" role="tablist">
            {kCategories.map((category) => (
              <button
                key={category}
                type="button"
                role="tab"
                aria-selected={category === currentCategory}
                onClick={() => useExtensionsTab.setState({ currentCategory: category })}
                className={`rounded-md px-2 py-1 text-xs ${category === currentCategory ? 'bg-primary text-primary-foreground' : 'hover:bg-accent'}`}
              >
                {category}
              </button>
            ))}
          </div>
          <TextField className="h-8" placeholder="Search" value={searchValue ?? ''} onChange={(e) => useExtensionsTab.setState({ searchValue: e.target.value })} />
        </div>
        <div className="grid grid-cols-[minmax(0,2.2fr)_1fr_1fr_1.2fr_auto] gap-2 px-2 text-xs text-muted-foreground">
          <span>{t('settings.extensions.list.name')}</span>
          <span>{t('settings.extensions.list.type')}</span>
          <span>{t('settings.extensions.list.alias')}</span>
          <span>{t('settings.extensions.list.hotkey')}</span>
          <span>{t('settings.extensions.list.enabled')}</span>
        </div>
        <NotReadyHint hint={listReady.hint} />
        <div className="min-h-0 flex-1 overflow-auto" role="grid" data-testid="extension-list">
          {extensions.map((record) => (
            <ExtensionRow key={record.id} record={record} level={1} />
          ))}
        </div>
      </div>
      <div className="min-w-0 flex-1 border-l border-border pl-4">
        <ExtensionDetail />
      </div>
    </section>
  );
}
