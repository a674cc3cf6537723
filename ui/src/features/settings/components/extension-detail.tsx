import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';

import { ConfirmUninstallDialog } from '@/components/ui/confirm-uninstall-dialog';
import { uninstallExtension } from '@/lib/commands/extension/uninstall-extension';
import { isExtensionCompatible } from '@/lib/commands/extension/extension-settings';
import { errorMessage } from '@/lib/errors/error-message';
import { useAppStore } from '@/lib/stores/app-store';

import { useCommandReady } from '@/features/settings/hooks/use-command-ready';
import { useExtensionsTab } from '@/features/settings/hooks/use-extensions-tab';
import type { ExtensionItem } from '@/features/settings/lib/extensions';
import { AiOverviewPane } from '@/features/settings/components/panes/ai-overview-pane';
import { ApplicationDetailsPane } from '@/features/settings/components/panes/application-details-pane';
import { ApplicationsPane } from '@/features/settings/components/panes/applications-pane';
import { FileSearchPane } from '@/features/settings/components/panes/file-search-pane';
import { LinkedAssistantPane } from '@/features/settings/components/panes/linked-assistant-pane';
import { NotReadyHint } from '@/features/settings/components/setting-row';

// The chosen extension's details: its name, uninstalling one the user installed, and the
// settings of the built-in ones.
export function ExtensionDetail() {
  const active = useExtensionsTab((s) => s.activeExtension);
  if (!active) return <div className="h-full" data-testid="extension-detail" />;
  return <ActiveExtension key={active.id} active={active} />;
}

function ActiveExtension({ active }: { active: ExtensionItem }) {
  const { t } = useTranslation();
  const [compatible, setCompatible] = useState(true);
  const [menuOpen, setMenuOpen] = useState(false);
  const [confirming, setConfirming] = useState(false);
  const uninstallReady = useCommandReady('uninstall_extension');

  useEffect(() => {
    isExtensionCompatible(useExtensionsTab.getState().activeExtension).then(
      (answer) => setCompatible(answer !== false),
      (error: unknown) => console.error('is_extension_compatible', error),
    );
  }, []);

  const uninstall = async () => {
    setConfirming(false);
    const { addError } = useAppStore.getState();
    try {
      await uninstallExtension(active.developer!, active.id);
      useExtensionsTab.setState((s) => ({ activeExtension: undefined, extensions: s.extensions.filter((e) => e.id !== active.id) }));
      addError(t('settings.extensions.hints.uninstallSuccess'), 'info');
    } catch (error) {
      addError(errorMessage(error));
    }
  };

  let body;
  if (active.id === 'Applications') body = <ApplicationsPane />;
  else if (active.type === 'application') body = <ApplicationDetailsPane id={active.id} name={active.name ?? ''} />;
  else if (active.id === 'QuickAIAccess') body = <LinkedAssistantPane feature="quickAiAccess" />;
  else if (active.id === 'AIOverview') body = <AiOverviewPane />;
  else if (active.id === 'Calculator') body = <p className="text-sm text-muted-foreground">{t('settings.extensions.calculator.description')}</p>;
  else if (active.id === 'File Search') body = <FileSearchPane />;
  else body = <p className="text-sm text-muted-foreground">{active.description}</p>;

  return (
    <div className="flex h-full flex-col gap-3 overflow-auto" data-testid="extension-detail">
      <div className="relative flex items-center justify-between gap-2">
        <h2 className="truncate text-base font-semibold" data-testid="extension-detail-name">
          {active.name}
        </h2>
        {active.developer && (
          <div>
            <button type="button" aria-label="More" aria-expanded={menuOpen} onClick={() => setMenuOpen((o) => !o)} className="px-2">
              ⋯
            </button>
            {menuOpen && (
              <div className="absolute right-0 z-10 mt-1 rounded-md border border-border bg-popover p-1 shadow-lg">
                <button type="button" disabled={!uninstallReady.ready} onClick={() => {
                    setMenuOpen(false);
                    setConfirming(true);
                  }} className="rounded-sm px-3 py-1.5 text-sm text-red-600 hover:bg-accent disabled:opacity-50">
                  {t('settings.extensions.hints.uninstall')}
                </button>
                <NotReadyHint hint={uninstallReady.hint} />
              </div>
            )}
          </div>
        )}
      </div>
      {!compatible && <p className="text-sm text-yellow-600">{t('settings.extensions.hints.incompatible')}</p>}
      {body}
      <ConfirmUninstallDialog open={confirming} name={active.name ?? ''} onCancel={() => setConfirming(false)} onDelete={() => void uninstall()} />
    </div>
  );
}
