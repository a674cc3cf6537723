import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';

import { Button } from '@/components/ui/button';
import { addAppSearchPath, getAppSearchPath, reindexApplications, removeAppSearchPath } from '@/lib/commands/applications/app-settings';
import { useAppStore } from '@/lib/stores/app-store';

import { DirectoryList } from './directory-list';

// The Applications extension: the folders searched for applications, and rebuilding
// their index. Failures of the folder calls are not shown: the list keeps the change.
export function ApplicationsPane() {
  const { t } = useTranslation();
  const [paths, setPaths] = useState<string[]>([]);

  useEffect(() => {
    getAppSearchPath().then(
      (list) => setPaths(Array.isArray(list) ? list : []),
      (error: unknown) => console.error('get_app_search_path', error),
    );
  }, []);

  const onChange = async (_next: string[], added: string[], removed: string[]) => {
    if (added.length > 0) setPaths((p) => [...p, ...added]);
    for (const path of removed) {
      setPaths((p) => p.filter((x) => x !== path));
      removeAppSearchPath(path).catch((error: unknown) => console.error('remove_app_search_path', error));
    }
    for (const path of added) {
      await addAppSearchPath(path).catch((error: unknown) => console.error('add_app_search_path', error));
    }
  };

  const reindex = () => {
    const { addError } = useAppStore.getState();
    reindexApplications().then(
      () => addError(t('settings.extensions.application.hints.reindexSuccess'), 'info'),
      () => addError(t('settings.extensions.application.hints.reindexFailed'), 'error'),
    );
  };

  return (
    <div className="flex flex-col gap-3" data-testid="applications-pane">
      <div>
        <div className="text-sm font-medium">{t('settings.extensions.application.details.searchScope')}</div>
        <div className="text-xs text-muted-foreground">{t('settings.extensions.application.details.searchScopeDescription')}</div>
      </div>
      <DirectoryList paths={paths} buttonPlacement="start" onChange={(next, added, removed) => void onChange(next, added, removed)} />
      <div>
        <div className="text-sm font-medium">{t('settings.extensions.application.details.rebuildIndex')}</div>
        <div className="text-xs text-muted-foreground">{t('settings.extensions.application.details.rebuildIndexDescription')}</div>
      </div>
      <Button size="sm" variant="outline" className="self-start" onClick={reindex}>
        {t('settings.extensions.application.details.reindex')}
      </Button>
    </div>
  );
}
