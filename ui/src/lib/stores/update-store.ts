import { persistedStore, settersFor, type Setters } from './persisted';

export interface UpdateInfo {
  version: string;
  [field: string]: unknown;
}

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
