import { persistedStore, settersFor, type Setters } from './persisted';

// Settings of the embedded chat view; nothing is persisted.
const kFields = {
  integration: undefined as unknown,
  loginInfo: undefined as unknown,
  onRefresh: (() => Promise.resolve()) as () => Promise<void>,
  disabled: true,
};
type Fields = typeof kFields;
export type WebConfigState = Fields & Setters<Fields>;

export const useWebConfigStore = persistedStore<WebConfigState>(
  'web-config-store',
  (set) => ({ ...kFields, ...settersFor(kFields, set) }),
  [],
);
