import type { SearchDocument } from '@/lib/commands/search/query-vimo-fusion';

import { persistedStore, settersFor, type Setters } from './persisted';

// A store extension as the extension store lists it.
export interface StoreExtension {
  id: string;
  name?: string;
  icon?: string;
  installed?: boolean;
  [field: string]: unknown;
}

// The open view extension: [title, icon path, page address, permissions, settings, bundle
// id]. The bundle id (null when the core knows none) goes back with the page's
// file-system calls.
export type ViewExtensionOpened = [
  string,
  string,
  string,
  unknown,
  { search_bar?: boolean; filter_bar?: boolean; footer?: boolean; width?: unknown; height?: unknown; resizable?: boolean } | null,
  unknown?,
];

// The main window's view state; only `sourceData` is persisted.
const kFields = {
  sourceData: undefined as SearchDocument | undefined,
  sourceDataIds: [] as string[],
  MCPIds: [] as string[],
  visibleContextMenu: false,
  selectedSearchContent: undefined as SearchDocument | undefined,
  goAskAi: false,
  askAiMessage: '',
  askAiSessionId: undefined as string | undefined,
  selectedAssistant: undefined as SearchDocument | undefined,
  askAiServerId: undefined as string | undefined,
  askAiAssistantId: undefined as string | undefined,
  targetServerId: undefined as string | undefined,
  targetAssistantId: undefined as string | undefined,
  enabledAiOverview: false,
  visibleExtensionStore: false,
  searchValue: '',
  selectedExtension: undefined as StoreExtension | undefined,
  installingExtensions: [] as string[],
  uninstallingExtensions: [] as string[],
  visibleExtensionDetail: false,
  viewExtensionOpened: undefined as ViewExtensionOpened | undefined,
};
type Fields = typeof kFields;
export type SearchStoreState = Fields & Setters<Fields>;

export const useSearchStore = persistedStore<SearchStoreState>(
  'search-store',
  (set) => ({ ...kFields, ...settersFor(kFields, set) }),
  ['sourceData'],
);
