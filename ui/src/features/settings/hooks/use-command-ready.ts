import { useEffect } from 'react';
import { useTranslation } from 'react-i18next';
import { create } from 'zustand';

import { pendingCommands } from '@/lib/commands/system/pending-commands';
import { errorMessage } from '@/lib/errors/error-message';

// Which of the commands the settings call this build of the core does not do yet: asked
// once per page, and learned again from any call answered "not available yet". A
// control whose command is missing is shown switched off with a short explanation
// rather than failing when used.

interface PendingState {
  pending: ReadonlySet<string> | null; // null until the core has answered
}

export const usePendingStore = create<PendingState>(() => ({ pending: null }));

let asked = false;

export function loadPendingCommands(): void {
  if (asked) return;
  asked = true;
  pendingCommands().then(
    (names) => usePendingStore.setState({ pending: new Set(Array.isArray(names) ? names : []) }),
    (error: unknown) => {
      // A core without the question: every command counts as built; failures teach us.
      console.error('pending_commands', error);
      usePendingStore.setState({ pending: new Set() });
    },
  );
}

// Records `name` as not built when `error` says so; true when it did.
export function learnPending(name: string, error: unknown): boolean {
  if (!/not available yet|unknown command/.test(errorMessage(error))) return false;
  const known = usePendingStore.getState().pending ?? new Set<string>();
  if (!known.has(name)) usePendingStore.setState({ pending: new Set([...known, name]) });
  return true;
}

// Resets what the page learned (tests).
export function resetPendingCommands(): void {
  asked = false;
  usePendingStore.setState({ pending: null });
}

// Whether every one of `names` is built, and the explanation to show when not.
export function useCommandReady(...names: string[]): { ready: boolean; hint: string | undefined } {
  const { t } = useTranslation();
  const pending = usePendingStore((s) => s.pending);
  useEffect(loadPendingCommands, []);
  const ready = pending !== null && names.every((n) => !pending.has(n));
  return { ready, hint: pending !== null && !ready ? t('settings.notReady') : undefined };
}
