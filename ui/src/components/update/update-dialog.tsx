import { useCallback, useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';

import { kAppVersionText, kProductLinks } from '@/lib/config';
import { errorMessage } from '@/lib/errors/error-message';
import { openInBrowser } from '@/lib/helpers/open-search-item';
import { namedCommand } from '@/lib/named-commands';
import { platformAdapter } from '@/lib/platform-adapter';
import { useAppStore } from '@/lib/stores/app-store';
import { useThemeStore } from '@/lib/stores/theme-store';
import { useUpdateStore } from '@/lib/stores/update-store';

import { useUpdateChecks } from './use-update-checks';

interface Download {
  download: number;
  total?: number;
  loading: boolean;
}

export function percentage({ download, total }: Download): string {
  return total ? ((download / total) * 100).toFixed(2) : '0';
}

// The update offer: a card in the main window while an update is shown, or the whole
// update window. It installs the update with its progress and restarts the program, or
// skips the version.
export function UpdateDialog({ isCheckPage = false }: { isCheckPage?: boolean }) {
  useUpdateChecks(isCheckPage);
  const visible = useUpdateStore((s) => s.visible);
  if (!isCheckPage && !visible) return null;
  return <UpdateCard isCheckPage={isCheckPage} />;
}

function UpdateCard({ isCheckPage }: { isCheckPage: boolean }) {
  const { t } = useTranslation();
  const isDark = useThemeStore((s) => s.isDark);
  const updateInfo = useUpdateStore((s) => s.updateInfo);
  const isOptional = useUpdateStore((s) => s.isOptional);
  const [state, setState] = useState<Download>({ download: 0, loading: false });
  // The press that starts a download wins over any that follow before React re-renders.
  const loading = useRef(false);

  const install = useCallback(async () => {
    if (loading.current || !updateInfo) return;
    loading.current = true;
    setState({ download: 0, total: undefined, loading: true });
    try {
      await updateInfo.downloadAndInstall((event) => {
        if (event.event === 'Started') setState((s) => ({ ...s, total: event.data.contentLength ?? undefined }));
        else if (event.event === 'Progress') setState((s) => ({ ...s, download: s.download + event.data.chunkLength }));
      });
      await platformAdapter.relaunchApp();
    } catch (error) {
      useAppStore.getState().addError(errorMessage(error));
    } finally {
      loading.current = false;
      setState((s) => ({ ...s, loading: false }));
    }
  }, [updateInfo]);

  const skip = useCallback(() => {
    if (loading.current) return;
    const store = useUpdateStore.getState();
    const version = store.updateInfo?.version;
    if (version && !store.skipVersions.includes(version)) store.setSkipVersions([...store.skipVersions, version]);
    if (isCheckPage) void namedCommand('hide_check');
    else store.setVisible(false);
  }, [isCheckPage]);

  const close = useCallback(() => {
    if (!loading.current) useUpdateStore.getState().setVisible(false);
  }, []);

  useEffect(() => {
    if (isCheckPage) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') close();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [isCheckPage, close]);

  const disabled = state.loading ? 'cursor-not-allowed' : 'cursor-pointer';
  const body = (
    <div className={`flex flex-col items-center gap-3 p-5 text-center ${isCheckPage ? 'h-full justify-center' : ''}`} data-testid="update-dialog">
      {!isCheckPage && isOptional && (
        <button type="button" aria-label="close" className={`absolute right-3 top-3 ${disabled}`} onClick={close} data-testid="update-close">
          ✕
        </button>
      )}
      <img src="/icon.ico" alt="Vimo" className="h-6" data-variant={isDark ? 'dark' : 'light'} data-testid="update-logo" />
      {updateInfo ? (
        isOptional ? (
          <p className="text-sm">{t('update.optional_description')}</p>
        ) : (
          <>
            <p className="text-sm">{t('update.force_description1')}</p>
            <p className="text-sm">{t('update.force_description2')}</p>
          </>
        )
      ) : (
        <p className="text-sm">{t('update.date')}</p>
      )}
      {updateInfo ? (
        <p className="text-xs text-muted-foreground" data-testid="update-version">
          v{updateInfo.version}{' '}
          <button type="button" className="text-blue-500 underline" onClick={() => void openInBrowser(kProductLinks.changelog)}>
            {t('update.releaseNotes')}
          </button>
        </p>
      ) : (
        <p className="text-xs text-muted-foreground" data-testid="update-version">
          {/* The second value: as of today, so no raw placeholder shows. */}
          {t('update.latest', { 0: kAppVersionText, 1: new Date().toLocaleDateString() })}
        </p>
      )}
      <button
        type="button"
        className={`w-full rounded-md bg-blue-500 px-4 py-2 text-sm text-white ${disabled}`}
        onClick={updateInfo ? () => void install() : skip}
        // In the update window Enter presses it.
        autoFocus={isCheckPage}
        data-testid="update-button"
      >
        {state.loading ? (
          <span className="flex items-center justify-center gap-1">
            <span className="inline-block h-3 w-3 animate-spin rounded-full border-2 border-white border-t-transparent" />
            {percentage(state)}%
          </span>
        ) : updateInfo ? (
          t('update.button.install')
        ) : (
          t('update.button.ok')
        )}
      </button>
      {updateInfo && isOptional && (
        <button type="button" className={`text-xs text-muted-foreground underline ${disabled}`} onClick={skip} data-testid="update-skip">
          {t('update.skip_version')}
        </button>
      )}
    </div>
  );

  if (isCheckPage) return <div className="h-screen w-screen">{body}</div>;
  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/30" onClick={close} data-testid="update-overlay">
      <div
        id="update-app-dialog"
        role="dialog"
        className="relative w-[340px] rounded-lg border border-border bg-background shadow-lg"
        onClick={(e) => e.stopPropagation()}
      >
        {body}
      </div>
    </div>
  );
}
