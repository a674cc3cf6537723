import { useTranslation } from 'react-i18next';

import { useAppLogDir } from '../hooks/use-app-log-dir';

// The main window ("/ui"). For now it shows where the core writes its logs, which
// proves the page reaches the core through the bridge.
export function LauncherPage() {
  const { t } = useTranslation();
  const logDir = useAppLogDir();

  return (
    <main className="flex h-screen flex-col gap-2 bg-white p-4 text-gray-900 dark:bg-gray-900 dark:text-gray-100">
      <h1 className="text-lg font-semibold">Vimo AI</h1>
      <section className="text-sm">
        <span className="text-gray-500">{t('launcher.logDir')}: </span>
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
      </section>
    </main>
  );
}
