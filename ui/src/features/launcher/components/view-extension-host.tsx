import { useCallback, useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';

import { SpriteIcon } from '@/components/ui/sprite-icon';
import { answerViewRequest, invertApis, viewScale, viewSize, type ViewPermission, type ViewRequest, type ViewSettings } from '@/features/launcher/lib/view-extension-bridge';
import { apis } from '@/lib/commands/extension/apis';
import { readDir } from '@/lib/commands/extension/read-dir';
import { pathAbsolute } from '@/lib/commands/system/path-absolute';
import { platformAdapter } from '@/lib/platform-adapter';
import { useSearchStore } from '@/lib/stores/search-store';
import { useShortcutsStore } from '@/lib/stores/shortcuts-store';

interface Geometry {
  size: { width: number; height: number } | null;
  resizable: boolean;
  position: { x: number; y: number } | null;
}

const ignore = (error: unknown) => console.error(error);

async function saveGeometry(): Promise<Geometry> {
  const [size, resizable, position] = await Promise.all([
    platformAdapter.getWindowSize().catch(() => null),
    platformAdapter.isWindowResizable().catch(() => false),
    platformAdapter.getWindowPosition().catch(() => null),
  ]);
  return { size, resizable, position };
}

// Leaves both full screens: the engine's (of the host's element) and the window's.
async function leaveFullscreen(): Promise<void> {
  if (document.fullscreenElement) await document.exitFullscreen().catch(() => undefined);
  await platformAdapter.setWindowFullscreen(false).catch(ignore);
}

async function currentSize(): Promise<{ width: number; height: number }> {
  return platformAdapter.getWindowSize().catch(() => ({ width: window.innerWidth, height: window.innerHeight }));
}

// A view extension's page (served by the core on 127.0.0.1) in a frame filling the
// search area. The window takes the size the extension asks for while it is open and
// gets its own back after. The page is another origin: it never reaches the command
// bridge, only the few services below, each checked against what it declared. Shown
// keyed by the page's address, so each extension opens with full screen off.
export function ViewExtensionHost() {
  const { t } = useTranslation();
  const opened = useSearchStore((s) => s.viewExtensionOpened);
  if (!opened) throw new Error('ViewExtension Error: viewExtensionOpened is null. This should not happen.');
  const [, , address, permission, rawSettings, bundleId] = opened;
  const settings: ViewSettings | null = rawSettings;
  const page = viewSize(settings);
  const resizable = settings?.resizable ?? true;
  const frame = useRef<HTMLIFrameElement>(null);
  const host = useRef<HTMLDivElement>(null);
  // The full-screen state for the closing steps and the engine's notifications, which
  // must not wait for a render.
  const fullscreenNow = useRef(false);
  const apiCategories = useRef<Map<string, string>>(new Map());
  const [scale, setScale] = useState(1);
  const [fullscreen, setFullscreen] = useState(false);

  const focusFrame = useCallback(() => {
    frame.current?.focus();
    frame.current?.contentWindow?.focus();
  }, []);
  const rescale = useCallback(async () => setScale(viewScale(await currentSize(), page)), [page.width, page.height]); // eslint-disable-line react-hooks/exhaustive-deps

  useEffect(() => {
    useShortcutsStore.getState().setModifierKeyPressed(false);
    apis().then(
      (table) => (apiCategories.current = invertApis(table)),
      (error: unknown) => console.error('Failed to fetch APIs:', error),
    );
  }, []);

  // Opening and closing, for each extension shown.
  useEffect(() => {
    let saved: Geometry | null = null;
    let live = true;
    void (async () => {
      saved = await saveGeometry();
      if (!live) return;
      await platformAdapter.setWindowSize(page.width, page.height).catch(ignore);
      await platformAdapter.setWindowResizable(resizable).catch(ignore);
      await platformAdapter.centerOnCurrentMonitor().catch(ignore);
      await rescale();
      setTimeout(focusFrame, 0);
    })();
    return () => {
      live = false;
      const restore = saved;
      const wasFullscreen = fullscreenNow.current;
      fullscreenNow.current = false;
      setFullscreen(false);
      void (async () => {
        // A window left in full screen would keep the launcher covering the monitor.
        if (wasFullscreen) await leaveFullscreen();
        if (!restore?.size) return;
        await platformAdapter.setWindowSize(restore.size.width, restore.size.height).catch(ignore);
        await platformAdapter.setWindowResizable(restore.resizable).catch(ignore);
        await platformAdapter.centerOnCurrentMonitor().catch(ignore);
      })();
    };
  }, [opened]); // eslint-disable-line react-hooks/exhaustive-deps

  const setFull = useCallback(
    async (on: boolean) => {
      if (on === fullscreenNow.current) return;
      fullscreenNow.current = on;
      if (on) {
        // The host's own element goes full screen too, in the same turn as the click that
        // asked for it: the engine then leaves it on Escape wherever the focus is (keys
        // typed in the extension's frame never reach this page) and says so below.
        host.current?.requestFullscreen?.().catch(() => undefined);
        await platformAdapter.setWindowFullscreen(true).catch(ignore);
      } else {
        await leaveFullscreen();
        await platformAdapter.setWindowSize(page.width, page.height).catch(ignore);
        await platformAdapter.setWindowResizable(resizable).catch(ignore);
        await platformAdapter.centerOnCurrentMonitor().catch(ignore);
      }
      setFullscreen(on);
      await rescale();
      focusFrame();
    },
    [page.width, page.height, resizable, rescale, focusFrame],
  );

  // Escape leaves full screen before anything else sees it: taken here while this page
  // has the focus, and through the engine's full-screen change while the frame has it.
  // Listening for the host's whole life, so no key slips past between two renders.
  useEffect(() => {
    const onKeyDown = (e: KeyboardEvent) => {
      if (e.key !== 'Escape' || !fullscreenNow.current) return;
      e.preventDefault();
      e.stopImmediatePropagation();
      void setFull(false);
    };
    const onChange = () => {
      if (fullscreenNow.current && !document.fullscreenElement) void setFull(false);
    };
    window.addEventListener('keydown', onKeyDown, true);
    document.addEventListener('fullscreenchange', onChange);
    return () => {
      window.removeEventListener('keydown', onKeyDown, true);
      document.removeEventListener('fullscreenchange', onChange);
    };
  }, [setFull]);

  // The window's size changes after the request that changed it (full screen, the user's
  // own resizing of a resizable view): the scale follows.
  useEffect(() => {
    const onResize = () => void rescale();
    window.addEventListener('resize', onResize);
    return () => window.removeEventListener('resize', onResize);
  }, [rescale]);

  // The page's requests: only from its own frame, answered to its own origin.
  useEffect(() => {
    const onMessage = (event: MessageEvent) => {
      const source = frame.current?.contentWindow;
      if (!source || event.source !== source) return;
      const request = event.data as ViewRequest;
      if (!request || typeof request !== 'object') return;
      void answerViewRequest(request, {
        apiCategories: apiCategories.current,
        permission: permission as ViewPermission | null,
        pathAbsolute,
        readDir: (path) => readDir(path, bundleId ?? null),
      }).then((reply) => source.postMessage(reply, event.origin));
    };
    window.addEventListener('message', onMessage);
    return () => window.removeEventListener('message', onMessage);
  }, [permission, bundleId]);

  return (
    <div ref={host} data-testid="view-extension-host" data-fullscreen={fullscreen} className="relative flex h-full w-full items-center justify-center overflow-hidden bg-background" onMouseDown={focusFrame} onPointerDown={focusFrame} onClick={focusFrame}>
      <iframe
        ref={frame}
        title={opened[0]}
        src={address}
        width={page.width}
        height={page.height}
        tabIndex={-1}
        allow="fullscreen; pointer-lock; gamepad"
        allowFullScreen
        // Everything a page needs, but not navigating this window away from the program.
        sandbox="allow-scripts allow-same-origin allow-forms allow-modals allow-popups allow-pointer-lock allow-downloads"
        onLoad={focusFrame}
        style={{ transform: `scale(${scale})`, transformOrigin: 'center', flexShrink: 0, border: 0 }}
      />
      <div className="absolute top-2 right-2 flex gap-1 rounded-md bg-black/40 p-1 text-white">
        {settings?.resizable === true && (
          <button type="button" aria-label={t(fullscreen ? 'viewExtension.fullscreen.exit' : 'viewExtension.fullscreen.enter')} title={t(fullscreen ? 'viewExtension.fullscreen.exit' : 'viewExtension.fullscreen.enter')} onClick={() => void setFull(!fullscreen)}>
            <SpriteIcon name={fullscreen ? 'font_fullscreen-exit' : 'font_fullscreen'} className="h-4 w-4" />
          </button>
        )}
        <button type="button" aria-label={t('viewExtension.focus')} title={t('viewExtension.focus')} onClick={focusFrame}>
          <SpriteIcon name="font_focus" className="h-4 w-4" />
        </button>
      </div>
    </div>
  );
}
