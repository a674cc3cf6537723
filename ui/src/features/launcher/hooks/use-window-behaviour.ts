import { useEffect, useRef } from 'react';

import { kCompactHeight, kMainHeight, kMainWidth } from '@/lib/config';
import { listenEvent } from '@/lib/events/emit';
import { isInSubPage } from '@/lib/helpers/navigation';
import { isMac } from '@/lib/helpers/platform';
import { platformAdapter } from '@/lib/platform-adapter';
import { useAppStore } from '@/lib/stores/app-store';
import { useAppearanceStore } from '@/lib/stores/appearance-store';
import { useChatState } from '@/lib/stores/chat-state';
import { useConnectStore } from '@/lib/stores/connect-store';
import { useSearchStore } from '@/lib/stores/search-store';

const kFitDelayMs = 50;
const kBlurDelayMs = 100;

const ignore = (error: unknown) => console.error(error);

// The main window's height: full while anything is shown, compact (after the
// configured delay) in compact mode with nothing to show. `setCollapsed` reports it.
export function useFitWindow(input: string, isChatMode: boolean, setCollapsed: (c: boolean) => void): void {
  const collapseTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  // The window height (as the page saw it) when the full height was last asked for.
  const fullHeightSent = useRef<number | undefined>(undefined);
  useEffect(() => {
    let fitTimer: ReturnType<typeof setTimeout> | undefined;
    const fit = () => {
      clearTimeout(collapseTimer.current);
      if (useSearchStore.getState().viewExtensionOpened) return;
      let height = kMainHeight;
      const busy =
        document.getElementById('update-app-dialog') !== null ||
        isInSubPage() ||
        input !== '' ||
        document.querySelector('[data-popover-panel]') !== null ||
        (isChatMode && useChatState.getState().hasActiveChat === true);
      if (busy) {
        setCollapsed(false);
        useAppStore.getState().setSuppressErrors(false);
      } else if (useAppearanceStore.getState().windowMode === 'compact') {
        height = kCompactHeight;
      }
      if (height < kMainHeight) {
        const delay = useConnectStore.getState().compactModeAutoCollapseDelay * 1000;
        collapseTimer.current = setTimeout(() => {
          setCollapsed(true);
          useAppStore.getState().setSuppressErrors(true);
          const area = document.querySelector('.auto-resize-textarea');
          if (area instanceof HTMLTextAreaElement) area.focus();
          fullHeightSent.current = undefined;
          platformAdapter.setWindowSize(kMainWidth, kCompactHeight).catch(ignore);
        }, delay);
      } else if (fullHeightSent.current !== window.innerHeight) {
        // Asked once per change of the window's height, not at every keystroke.
        fullHeightSent.current = window.innerHeight;
        platformAdapter.setWindowSize(kMainWidth, kMainHeight).catch(() => {
          fullHeightSent.current = undefined;
        });
      }
    };
    const schedule = () => {
      clearTimeout(fitTimer);
      fitTimer = setTimeout(fit, kFitDelayMs);
    };
    schedule();
    const observer = new MutationObserver(schedule);
    observer.observe(document.body, { childList: true, subtree: true });
    window.addEventListener('focus', schedule);
    const stop = listenEvent('refresh-window-size', () => {
      fullHeightSent.current = undefined;
      schedule();
    });
    return () => {
      clearTimeout(fitTimer);
      observer.disconnect();
      window.removeEventListener('focus', schedule);
      stop();
    };
  }, [input, isChatMode, setCollapsed]);
  useEffect(() => () => clearTimeout(collapseTimer.current), []);
}

// Losing the focus to another program hides the window unless it is pinned or a dialog
// of it is open.
export function useHideOnBlur(): void {
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const later = (focused: boolean) => {
      clearTimeout(timer);
      timer = setTimeout(() => {
        // The focus moving into a frame of the page (a view extension's) blurs the window
        // too, although the window keeps the focus.
        if (focused || document.hasFocus()) return;
        const app = useAppStore.getState();
        if (app.isPinned || app.visible) {
          app.setBlurred(true);
          return;
        }
        console.log('Hide Vimo');
        platformAdapter.hideWindow().catch(() => {});
      }, isMac() ? 0 : kBlurDelayMs);
    };
    const onBlur = () => later(false);
    const onFocus = () => later(true);
    window.addEventListener('blur', onBlur);
    window.addEventListener('focus', onFocus);
    return () => {
      clearTimeout(timer);
      window.removeEventListener('blur', onBlur);
      window.removeEventListener('focus', onFocus);
    };
  }, []);
}
