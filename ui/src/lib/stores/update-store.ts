import type { Update } from '@/lib/update';

import { persistedStore, settersFor, type Setters } from './persisted';

// The update the last check found (kept in memory; only `skipVersions` is stored).
export type UpdateInfo = Update;

const kFields = {
  visible: false,
  skipVersions: [] as string[],
  isOptional: true,
  updateInfo: undefined as UpdateInfo | undefined,
};
type Fields = typeof kFields;
export type UpdateState = Fields & Setters<Fields>;

export const useUpdateStore = persistedStore<UpdateState>(
  'update-store',
  (set) => ({ ...kFields, ...settersFor(kFields, set) }),
  ['skipVersions'],
);
