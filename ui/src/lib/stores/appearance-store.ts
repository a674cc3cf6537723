import { persistedStore, settersFor, type Setters } from './persisted';

export type WindowMode = 'default' | 'compact';

// Window appearance, all persisted.
const kFields = {
  normalOpacity: 100,
  blurOpacity: 30,
  snapshotUpdate: false,
  windowMode: 'default' as WindowMode,
};
type Fields = typeof kFields;
export type AppearanceState = Fields & Setters<Fields>;

export const useAppearanceStore = persistedStore<AppearanceState>(
  'appearance-store',
  (set) => ({ ...kFields, ...settersFor(kFields, set) }),
  ['normalOpacity', 'blurOpacity', 'snapshotUpdate', 'windowMode'],
);
