import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';

import { ShortcutHint } from '@/components/ui/shortcut-hint';
import { addAttachmentPaths, uploadLimits, currentUploadSettings } from '@/features/launcher/lib/attachment-uploads';
import type { ScreenshotTarget } from '@/lib/desktop-services';
import { errorMessage } from '@/lib/errors/error-message';
import { formatFileSize } from '@/lib/helpers/format';
import { platformAdapter } from '@/lib/platform-adapter';
import { useAppStore } from '@/lib/stores/app-store';
import { useConnectStore } from '@/lib/stores/connect-store';
import { useShortcutsStore } from '@/lib/stores/shortcuts-store';

function PaperClip() {
  return (
    <svg viewBox="0 0 24 24" className="h-3.5 w-3.5" fill="none" stroke="currentColor" strokeWidth="2" strokeLinecap="round" strokeLinejoin="round" aria-hidden>
      <path d="M21 11.5l-8.6 8.6a5 5 0 01-7.1-7.1l8.6-8.6a3.3 3.3 0 014.7 4.7l-8.6 8.6a1.7 1.7 0 01-2.4-2.4l7.9-7.9" />
    </svg>
  );
}

// A path the shell's capture returned: a text, or a record carrying it.
function capturedPath(value: unknown): string | undefined {
  if (typeof value === 'string') return value;
  const record = value as { path?: unknown } | null;
  return typeof record?.path === 'string' ? record.path : undefined;
}

const targetsOf = (value: unknown): ScreenshotTarget[] => (Array.isArray(value) ? (value as ScreenshotTarget[]).filter((t) => t && t.id !== undefined) : []);

// The chat message's files: the file dialog (several files), or a screenshot of a monitor
// or a window. The tooltip names the limits; adding enforces them.
export function UploadMenu({ onAdded }: { onAdded?: () => void }) {
  const { t } = useTranslation();
  const addFileKey = useShortcutsStore((s) => s.addFile);
  const assistant = useConnectStore((s) => s.currentAssistant);
  const limits = uploadLimits((assistant?._source as { upload?: Parameters<typeof uploadLimits>[0] } | undefined)?.upload ?? currentUploadSettings());
  const [open, setOpen] = useState(false);
  const [shots, setShots] = useState<{ monitors: ScreenshotTarget[]; windows: ScreenshotTarget[] } | null>(null);
  const permission = useRef<Promise<boolean> | null>(null);
  const [screenPermission, setScreenPermission] = useState<'unknown' | 'granted' | 'denied'>('unknown');
  const box = useRef<HTMLSpanElement>(null);

  // Read once when the menu is made.
  useEffect(() => {
    permission.current = platformAdapter.checkScreenRecordingPermission().catch(() => false);
  }, []);

  useEffect(() => {
    if (!open) return;
    const onDown = (e: MouseEvent) => {
      if (!box.current?.contains(e.target as Node)) setOpen(false);
    };
    document.addEventListener('mousedown', onDown);
    return () => document.removeEventListener('mousedown', onDown);
  }, [open]);

  const add = (paths: string | string[]) => {
    useConnectStore.getState().setVisibleStartPage(false);
    onAdded?.();
    void addAttachmentPaths(paths, { limits });
  };

  const pickFiles = async () => {
    setOpen(false);
    try {
      const chosen = await useAppStore.getState().withVisibility(() => platformAdapter.openFileDialog({ multiple: true }));
      if (chosen && (typeof chosen === 'string' || chosen.length > 0)) add(chosen);
    } catch (error) {
      useAppStore.getState().addError(errorMessage(error));
    }
  };

  const openScreenshots = async () => {
    const granted = await (permission.current ?? Promise.resolve(false));
    setScreenPermission(granted ? 'granted' : 'denied');
    if (!granted) {
      setShots(null);
      await platformAdapter.requestScreenRecordingPermission().catch(() => false);
      return;
    }
    const [monitors, windows] = await Promise.all([
      platformAdapter.getScreenshotableMonitors().catch(() => []),
      platformAdapter.getScreenshotableWindows().catch(() => []),
    ]);
    setShots({ monitors: targetsOf(monitors), windows: targetsOf(windows) });
  };

  const capture = async (kind: 'monitor' | 'window', id: number) => {
    setOpen(false);
    setShots(null);
    try {
      const image = kind === 'monitor' ? await platformAdapter.captureMonitorScreenshot(id) : await platformAdapter.captureWindowScreenshot(id);
      const path = capturedPath(image);
      if (path) add(path);
    } catch (error) {
      useAppStore.getState().addError(errorMessage(error));
    }
  };

  const tooltip = t('search.input.uploadFileHints.tooltip', { 0: limits.maxCount, 1: formatFileSize(limits.maxSize) });
  return (
    <span ref={box} className="relative flex items-center">
      <ShortcutHint shortcut={addFileKey} onKeyPress={() => void pickFiles()}>
        <button type="button" data-testid="upload-menu" title={tooltip} aria-label={tooltip} aria-expanded={open} onClick={() => setOpen((o) => !o)} className="flex items-center rounded-full border border-border px-2 py-0.5">
          <PaperClip />
        </button>
      </ShortcutHint>
      {open && (
        <div data-popover-panel data-testid="upload-menu-panel" data-screen-permission={screenPermission} className="absolute bottom-full left-0 z-50 mb-2 min-w-36 rounded-lg border border-border bg-background p-1 text-xs shadow-lg">
          <button type="button" data-testid="upload-file" onClick={() => void pickFiles()} className="block w-full rounded px-2 py-1 text-left hover:bg-muted">
            {t('search.input.uploadFile')}
          </button>
          <button type="button" data-testid="upload-screenshot" onClick={() => void openScreenshots()} className="block w-full rounded px-2 py-1 text-left hover:bg-muted">
            {t('search.input.screenshot')}
          </button>
          {shots && (
            <div data-testid="screenshot-menu" className="absolute bottom-0 left-full ml-1 min-w-40 rounded-lg border border-border bg-background p-1 shadow-lg">
              {(
                [
                  ['monitor', 'search.input.screenshotType.screen', shots.monitors],
                  ['window', 'search.input.screenshotType.window', shots.windows],
                ] as const
              ).map(([kind, title, list]) => (
                <div key={kind}>
                  <div className="px-2 py-0.5 text-muted-foreground">{t(title)}</div>
                  {list.map((target) => (
                    <button key={`${kind}-${target.id}`} type="button" data-testid={`screenshot-${kind}`} onClick={() => void capture(kind, target.id)} className="block w-full truncate rounded px-2 py-1 text-left hover:bg-muted">
                      {target.name}
                    </button>
                  ))}
                </div>
              ))}
            </div>
          )}
        </div>
      )}
    </span>
  );
}
