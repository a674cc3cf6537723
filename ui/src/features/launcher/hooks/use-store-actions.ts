import { useCallback } from 'react';

import i18next from 'i18next';

import { installExtensionFromStore } from '@/lib/commands/extension/install-extension-from-store';
import { uninstallExtension } from '@/lib/commands/extension/uninstall-extension';
import { errorMessage } from '@/lib/errors/error-message';
import { showInstallError } from '@/lib/helpers/install-error';
import { useAppStore } from '@/lib/stores/app-store';
import { useSearchStore, type StoreExtension } from '@/lib/stores/search-store';

type SetList = (update: (list: StoreExtension[]) => StoreExtension[]) => void;

const developerOf = (e: StoreExtension) => (e.developer as { id?: string } | undefined)?.id ?? '';

// Installing and uninstalling the selected store extension (uninstalling only after the
// user confirmed it). Each marks the extension
// for the duration of its call, so a second request for it is ignored until the first
// ends; success flips `installed` in the list and the selection without a reload.
export function useStoreActions(setList: SetList) {
  const flip = useCallback(
    (id: string, installed: boolean) => {
      setList((list) => list.map((e) => (e.id === id ? { ...e, installed } : e)));
      const s = useSearchStore.getState();
      if (s.selectedExtension?.id === id) s.setSelectedExtension({ ...s.selectedExtension, installed });
    },
    [setList],
  );

  const install = useCallback(async () => {
    const { selectedExtension: ext, installingExtensions } = useSearchStore.getState();
    if (!ext || ext.installed || installingExtensions.includes(ext.id)) return;
    useSearchStore.getState().setInstallingExtensions([...installingExtensions, ext.id]);
    try {
      await installExtensionFromStore(ext.id);
      flip(ext.id, true);
      useAppStore.getState().addError(`${ext.name ?? ''} ${i18next.t('extensionStore.hints.installationCompleted')}`, 'info');
    } catch (error) {
      showInstallError(error);
    } finally {
      const now = useSearchStore.getState().installingExtensions;
      useSearchStore.getState().setInstallingExtensions(now.filter((id) => id !== ext.id));
    }
  }, [flip]);

  // `target`: the extension a confirmation named when it opened (the selection may have
  // moved since); the selection by default.
  const uninstall = useCallback(async (target?: StoreExtension) => {
    const { selectedExtension, uninstallingExtensions } = useSearchStore.getState();
    const ext = target ?? selectedExtension;
    if (!ext || !ext.installed || uninstallingExtensions.includes(ext.id)) return;
    useSearchStore.getState().setUninstallingExtensions([...uninstallingExtensions, ext.id]);
    try {
      await uninstallExtension(developerOf(ext), ext.id);
      flip(ext.id, false);
      useAppStore.getState().addError(`${ext.name ?? ''} ${i18next.t('extensionStore.hints.uninstallationCompleted')}`, 'info');
    } catch (error) {
      useAppStore.getState().addError(errorMessage(error), 'error');
    } finally {
      const now = useSearchStore.getState().uninstallingExtensions;
      useSearchStore.getState().setUninstallingExtensions(now.filter((id) => id !== ext.id));
    }
  }, [flip]);

  return { install, uninstall };
}
