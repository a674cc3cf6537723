import { emitEvent } from '@/lib/events/emit';

import { persistedStore, settersFor, type Setters } from './persisted';

// Servers and search settings. A server record is the core's, read loosely: the
// interface reads `id`, `name`, `endpoint`, `profile`, `enabled`, `available`,
// `public` and `health`.
export interface Server {
  id?: string;
  name?: string;
  endpoint?: string;
  profile?: unknown;
  enabled?: boolean;
  available?: boolean;
  public?: boolean;
  [field: string]: unknown;
}

export interface Assistant {
  _id?: string;
  _source?: Record<string, unknown>;
  [field: string]: unknown;
}

const kFields = {
  serverList: [] as Server[],
  currentService: {} as Server,
  cloudSelectService: {} as Server,
  connector_data: {} as Record<string, unknown[]>,
  datasourceData: {} as Record<string, unknown[]>,
  connectionTimeout: 120,
  currentSessionId: undefined as string | undefined,
  assistantList: [] as Assistant[],
  currentAssistant: null as Assistant | null,
  querySourceTimeout: 500,
  visibleStartPage: false,
  allowSelfSignature: false,
  searchDelay: 300,
  compactModeAutoCollapseDelay: 10,
};
type Fields = typeof kFields;

export interface ConnectState
  extends Fields,
    Omit<Setters<Fields>, 'setServerList' | 'setConnector_data' | 'setDatasourceData'> {
  // Stores the list and announces it to every window ("server-list-changed").
  setServerList: (list: Server[]) => void;
  setServerListSilently: (list: Server[]) => void;
  setConnectorData: (data: unknown[], key: string) => void;
  setDatasourceData: (data: unknown[], key: string) => void;
}

export const kServerListChanged = 'server-list-changed';

export const useConnectStore = persistedStore<ConnectState>(
  'connect-store',
  (set) => ({
    ...kFields,
    ...settersFor(kFields, set),
    setServerList: (serverList) => {
      set({ serverList });
      void emitEvent(kServerListChanged, serverList);
    },
    setServerListSilently: (serverList) => set({ serverList }),
    setConnectorData: (data, key) =>
      set((s) => ({ connector_data: { ...s.connector_data, [key]: data } })),
    setDatasourceData: (data, key) =>
      set((s) => ({ datasourceData: { ...s.datasourceData, [key]: data } })),
  }),
  [
    'serverList',
    'currentService',
    'cloudSelectService',
    'connector_data',
    'datasourceData',
    'connectionTimeout',
    'currentAssistant',
    'querySourceTimeout',
    'allowSelfSignature',
    'searchDelay',
    'compactModeAutoCollapseDelay',
  ],
);
