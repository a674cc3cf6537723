import { useCallback, useEffect, useRef, useState } from 'react';

import { copyToClipboard } from '@/lib/helpers/clipboard';
import { platformAdapter } from '@/lib/platform-adapter';
import { takeEarlySelection, toolbarStopped, useSelectionStore, type ToolbarAction } from '@/lib/stores/selection-store';

import { autoHideDelay, selectedTextOf } from '@/features/selection/lib/toolbar';

// How long the bar slides out before the window hides, how long "copied" shows, and how
// long the main window gets to come up before it is handed the text.
const kLeaveMs = 150;
const kCopiedMs = 2000;
const kChatHandOverMs = 300;
const kSearchHandOverMs = 120;

export interface ToolbarState {
  text: string;
  visible: boolean;
  leaving: boolean;
  copied: boolean;
  speaking: boolean;
  paused: boolean;
}

const kHidden: ToolbarState = { text: '', visible: false, leaving: false, copied: false, speaking: false, paused: false };

function hideWindow() {
  platformAdapter.hideWindow().catch(() => {});
}

function speech(): SpeechSynthesis | undefined {
  return (globalThis as { speechSynthesis?: SpeechSynthesis }).speechSynthesis;
}

// The toolbar of the "selection" window: the text the core sends ("selection-text"),
// the auto-hide timer, and the buttons' actions. The window is placed and shown by the
// sender; this hides it.
export function useSelectionToolbar() {
  const [state, setState] = useState<ToolbarState>(kHidden);
  // The state as the last update left it, for the handlers (every change goes through
  // `update`, which keeps it).
  const stateRef = useRef(state);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const leaveTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const delay = useRef(autoHideDelay(globalThis.localStorage));
  const volume = useRef(1);

  const update = useCallback((change: Partial<ToolbarState>) => {
    setState((s) => {
      const next = { ...s, ...change };
      stateRef.current = next;
      return next;
    });
  }, []);

  const stopTimer = useCallback(() => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
  }, []);

  const stopSpeech = useCallback(() => {
    try {
      speech()?.cancel();
    } catch {
      // Nothing to stop.
    }
  }, []);

  const hide = useCallback(() => {
    stopTimer();
    stopSpeech();
    update({ speaking: false, paused: false, leaving: true });
    if (leaveTimer.current !== null) clearTimeout(leaveTimer.current);
    leaveTimer.current = setTimeout(() => {
      leaveTimer.current = null;
      update({ visible: false });
      hideWindow();
    }, kLeaveMs);
  }, [stopSpeech, stopTimer, update]);

  const restartTimer = useCallback(() => {
    stopTimer();
    timer.current = setTimeout(() => hide(), delay.current);
  }, [hide, stopTimer]);

  useEffect(() => {
    const onSelected = (payload: unknown) => {
      const text = selectedTextOf(payload);
      if (!useSelectionStore.getState().selectionEnabled || text.trim() === '') {
        stopTimer();
        if (leaveTimer.current !== null) clearTimeout(leaveTimer.current);
        update({ ...kHidden, text: '' });
        hideWindow();
        return;
      }
      if (leaveTimer.current !== null) clearTimeout(leaveTimer.current);
      leaveTimer.current = null;
      update({ text, leaving: false, visible: true });
      if (!stateRef.current.speaking) restartTimer();
    };
    const stop = platformAdapter.listenEvent<unknown>('selection-text', ({ payload }) => onSelected(payload));
    const early = takeEarlySelection();
    if (early) onSelected(early.payload);
    return () => {
      toolbarStopped();
      void stop.then((unlisten) => unlisten());
      stopTimer();
      if (leaveTimer.current !== null) clearTimeout(leaveTimer.current);
      stopSpeech();
    };
  }, [restartTimer, stopSpeech, stopTimer, update]);

  const speak = useCallback(() => {
    const synth = speech();
    const { speaking, paused, text } = stateRef.current;
    if (speaking && !paused) {
      synth?.pause();
      update({ paused: true });
      return;
    }
    if (paused) {
      synth?.resume();
      update({ paused: false });
      return;
    }
    const done = () => {
      update({ speaking: false, paused: false });
      restartTimer();
    };
    try {
      if (!synth || typeof SpeechSynthesisUtterance === 'undefined') throw new Error('no speech synthesis');
      const utterance = new SpeechSynthesisUtterance(text);
      const voice = synth.getVoices().find((v) => /zh|cn/i.test(v.lang));
      if (voice) utterance.voice = voice;
      utterance.rate = 1;
      utterance.volume = volume.current;
      utterance.onend = done;
      utterance.onerror = done;
      stopTimer();
      update({ speaking: true, paused: false });
      synth.speak(utterance);
    } catch (error) {
      console.error('TTS play failed:', error);
      done();
    }
  }, [restartTimer, stopTimer, update]);

  const run = useCallback(
    (action: ToolbarAction) => {
      const text = stateRef.current.text;
      const trimmed = text.trim();
      const handOver = (wait: number, payload: Record<string, unknown>) => {
        if (!trimmed) return;
        void platformAdapter
          .commands('show_vimo')
          .catch(() => {})
          .then(() => new Promise((resolve) => setTimeout(resolve, wait)))
          .then(() => platformAdapter.emitEvent('selection-action', { ...payload, text }));
        if (!stateRef.current.speaking) hide();
      };
      switch (action.type) {
        case 'ask_ai':
        case 'translate':
        case 'summary':
          handOver(kChatHandOverMs, { action: 'chat', assistantId: action.assistantId, serverId: action.assistantServerId });
          break;
        case 'search':
          handOver(kSearchHandOverMs, { action: 'search' });
          break;
        case 'copy':
          copyToClipboard(trimmed, true).then(
            () => {
              update({ copied: true });
              setTimeout(() => update({ copied: false }), kCopiedMs);
            },
            (error: unknown) => console.error('Copy failed:', error),
          );
          break;
        case 'speak':
          speak();
          break;
        default:
          break;
      }
    },
    [hide, speak, update],
  );

  const stopSpeaking = useCallback(() => {
    stopSpeech();
    update({ speaking: false, paused: false });
    restartTimer();
  }, [restartTimer, stopSpeech, update]);

  // A press on the bar's background hides it, unless it is reading aloud.
  const backgroundPressed = useCallback(() => {
    if (!stateRef.current.speaking) hide();
  }, [hide]);

  return { state, run, stopSpeaking, backgroundPressed };
}
