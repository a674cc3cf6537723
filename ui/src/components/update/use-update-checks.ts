import { useEffect } from 'react';

import { shellLog } from '@/lib/commands/system/shell-log';
import { errorMessage } from '@/lib/errors/error-message';
import { listenEvent } from '@/lib/events/emit';
import { platformAdapter } from '@/lib/platform-adapter';
import { useAppearanceStore } from '@/lib/stores/appearance-store';
import { useUpdateStore } from '@/lib/stores/update-store';
import { toUpdate, type Update } from '@/lib/update';
import type { ReleaseRecord } from '@/lib/commands/update/check-update';

export const kCheckIntervalMs = 86_400_000;

// A release found: shown unless the user skipped its version (read now, from the store).
export function offerUpdate(update: Update): void {
  const store = useUpdateStore.getState();
  store.setVisible(!store.skipVersions.includes(update.version));
  store.setUpdateInfo(update);
}

// One check; none found changes nothing. A failure is not shown, only written to the
// core log.
export async function runUpdateCheck(): Promise<void> {
  try {
    const update = await platformAdapter.checkUpdate();
    if (update) offerUpdate(update);
  } catch (error) {
    await shellLog('error', `update check failed: ${errorMessage(error)}`).catch(() => {});
  }
}

// The update window is the one that checks: once when it starts and again whenever
// snapshot updates are switched, every 24 hours after that, and at once on "check-update"
// (the tray's item). The main window never checks on its own; every window takes the
// releases the core's checks find ("update-available"), so one check serves both.
export function useUpdateChecks(isCheckPage: boolean): void {
  const snapshot = useAppearanceStore((s) => s.snapshotUpdate);

  useEffect(() => {
    if (isCheckPage) void runUpdateCheck();
  }, [isCheckPage, snapshot]);

  useEffect(() => {
    if (!isCheckPage) return;
    const timer = setInterval(() => void runUpdateCheck(), kCheckIntervalMs);
    const stop = listenEvent('check-update', () => void runUpdateCheck());
    return () => {
      clearInterval(timer);
      stop();
    };
  }, [isCheckPage]);

  useEffect(
    () =>
      listenEvent<ReleaseRecord>('update-available', ({ payload }) => {
        if (payload?.version) offerUpdate(toUpdate(payload));
      }),
    [],
  );
}
