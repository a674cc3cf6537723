import { useTranslation } from 'react-i18next';

import { useAppLogDir } from '@/features/launcher/hooks/use-app-log-dir';

import { SearchBox } from './search-box';

// The main window ("/ui"): the search box and its results, and in small print where
// the core writes its logs.
export function LauncherPage() {
  const { t } = useTranslation();
  const logDir = useAppLogDir();

  return (
    <main className="flex h-screen flex-col gap-2 bg-white p-4 text-gray-900 dark:bg-gray-900 dark:text-gray-100">
      <SearchBox />
      <footer className="truncate text-xs text-gray-500">
        <span>{t('launcher.logDir')}: </span>
        {logDir.status === 'loading' && <span>{t('launcher.loading')}</span>}
        {logDir.status === 'ready' && (
          <code data-testid="log-dir" className="break-all">
            {logDir.path}
          </code>
        )}
        {logDir.status === 'failed' && (
          <span data-testid="log-dir-error" className="text-red-700">
            {t('launcher.failed', { message: logDir.message })}
          </span>
        )}
      </footer>
    </main>
  );
}
