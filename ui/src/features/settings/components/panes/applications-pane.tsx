import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';

import { Button } from '@/components/ui/button';
import { addAppSearchPath, getAppSearchPath, reindexApplications, removeAppSearchPath } from '@/lib/commands/applications/app-settings';
import { useAppStore } from '@/lib/stores/app-store';

import { reportRefusal } from '@/features/settings/lib/core-setting';

import { DirectoryList } from './directory-list';

// The Applications extension: the folders searched for applications, and rebuilding
// their index. The list shows a change at once; the folder calls go out one after the
// other, in the order of the changes, and a refused one is shown and undone in the list.
export function ApplicationsPane() {
  const { t } = useTranslation();
  const [paths, setPaths] = useState<string[]>([]);

  useEffect(() => {
    getAppSearchPath().then(
      (list) => setPaths(Array.isArray(list) ? list : []),
      (error: unknown) => console.error('get_app_search_path', error),
    );
  }, []);

  const calls = useRef<Promise<void>>(Promise.resolve());
  const queue = (call: () => Promise<unknown>, command: string, undo: () => void) => {
    calls.current = calls.current.then(call).then(
      () => undefined,
      (error: unknown) => {
        reportRefusal(command, error);
        undo();
      },
    );
  };

  const onChange = (added: string[], removed: string[]) => {
    if (added.length > 0) setPaths((p) => [...p, ...added]);
    for (const path of removed) {
      setPaths((p) => p.filter((x) => x !== path));
      queue(() => removeAppSearchPath(path), 'remove_app_search_path', () => setPaths((p) => (p.includes(path) ? p : [...p, path])));
    }
    for (const path of added) {
      queue(() => addAppSearchPath(path), 'add_app_search_path', () => setPaths((p) => p.filter((x) => x !== path)));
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
      <DirectoryList paths={paths} buttonPlacement="start" onChange={(_next, added, removed) => onChange(added, removed)} />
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
