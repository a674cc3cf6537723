import { checkUpdate, type ReleaseRecord } from '@/lib/commands/update/check-update';
import { downloadAndInstallUpdate } from '@/lib/commands/update/download-and-install-update';
import { listenEvent } from '@/lib/events/emit';

// The updater as the page sees it: a check that answers the newer release or null, and
// the release's installation with its progress events.

export type DownloadEvent =
  | { event: 'Started'; data: { contentLength?: number | null } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished' };

export interface Update extends ReleaseRecord {
  downloadAndInstall(onEvent?: (event: DownloadEvent) => void): Promise<void>;
}

let downloads = 0;

export function toUpdate(record: ReleaseRecord): Update {
  return {
    ...record,
    async downloadAndInstall(onEvent) {
      downloads += 1;
      const clientId = `update-download-${Date.now()}-${downloads}`;
      const stop = listenEvent<DownloadEvent>(clientId, ({ payload }) => onEvent?.(payload));
      try {
        await downloadAndInstallUpdate(record.version, clientId);
      } finally {
        stop();
      }
    },
  };
}

export async function checkForUpdate(snapshot: boolean): Promise<Update | null> {
  const record = await checkUpdate(snapshot);
  return record ? toUpdate(record) : null;
}
