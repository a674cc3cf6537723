import type { Assistant, Server } from './connect-store';
import { persistedStore, settersFor, type Setters } from './persisted';

// AI features and extensions.
const kFields = {
  quickAiAccessServer: undefined as Server | undefined,
  quickAiAccessAssistant: undefined as Assistant | undefined,
  aiOverviewServer: undefined as Server | undefined,
  aiOverviewAssistant: undefined as Assistant | undefined,
  disabledExtensions: [] as string[],
  aiOverviewCharLen: 10,
  aiOverviewDelay: 2,
  aiOverviewMinQuantity: 5,
  configId: undefined as string | undefined,
};
type Fields = typeof kFields;
export type ExtensionsState = Fields & Setters<Fields>;

export const useExtensionsStore = persistedStore<ExtensionsState>(
  'extensions-store',
  (set) => ({ ...kFields, ...settersFor(kFields, set) }),
  [
    'quickAiAccessServer',
    'quickAiAccessAssistant',
    'aiOverviewServer',
    'aiOverviewAssistant',
    'aiOverviewCharLen',
    'aiOverviewDelay',
    'aiOverviewMinQuantity',
  ],
);
