import { persistedStore, settersFor, type Setters } from './persisted';

// What the windows show when they start, all persisted.
const kFields = {
  defaultStartupWindow: 'searchMode' as 'searchMode' | 'chatMode',
  defaultContentForSearchWindow: 'systemDefault',
  defaultContentForChatWindow: 'oldChat' as 'oldChat' | 'newChat',
};
type Fields = typeof kFields;
export type StartupState = Fields & Setters<Fields>;

export const useStartupStore = persistedStore<StartupState>(
  'startup-store',
  (set) => ({ ...kFields, ...settersFor(kFields, set) }),
  ['defaultStartupWindow', 'defaultContentForSearchWindow', 'defaultContentForChatWindow'],
);
