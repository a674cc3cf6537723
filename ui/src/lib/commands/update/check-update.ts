import { invoke } from '@/lib/bridge/bridge';

// A release newer than this build, as the core's updater describes it.
export interface ReleaseRecord {
  version: string;
  currentVersion: string;
  notes?: string | null;
  date?: string | null;
  size?: number | null;
}

// Asks the release manifest (the snapshot one first when `snapshot`); null when this
// build is the newest.
export function checkUpdate(snapshot: boolean): Promise<ReleaseRecord | null> {
  return invoke<ReleaseRecord | null>('check_update', { snapshot });
}
