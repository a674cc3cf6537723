import { kDefaultServerAddress } from '@/lib/config';

import { persistedStore, settersFor, type Setters } from './persisted';

// General interface state of one window. The persisted fields live in local storage
// under "app-store", shared by every window; the toasts and the view flags stay in
// this window's memory.

export type Language = 'en' | 'zh';
export type ErrorType = 'error' | 'warning' | 'info';

export interface ErrorEntry {
  id: string;
  type: ErrorType;
  message: string;
  timestamp: number;
  // The server whose command failed, for a failure of a server command.
  serverId?: string;
}

export const kMaxErrors = 5;

const kFields = {
  isDesktop: true,
  showTooltip: true,
  ssoRequestID: '',
  endpoint: `${kDefaultServerAddress}/`,
  endpoint_http: kDefaultServerAddress,
  language: 'en' as Language,
  isPinned: false,
  showVimoShortcuts: [] as unknown[],
  visible: false,
  blurred: false,
  suppressErrors: false,
  errors: [] as ErrorEntry[],
};
type Fields = typeof kFields;

export interface AppState extends Fields, Omit<Setters<Fields>, 'setEndpoint'> {
  // Sets `endpoint` and `endpoint_http` to the same address.
  setEndpoint: (endpoint: string) => void;
  // Marks a native dialog of the window as open while `task` runs.
  withVisibility: <T>(task: () => Promise<T>) => Promise<T>;
  addError: (message: string, type?: ErrorType, serverId?: string) => void;
  removeError: (id: string) => void;
  clearErrors: () => void;
}

export const useAppStore = persistedStore<AppState>(
  'app-store',
  (set) => ({
    ...kFields,
    ...settersFor(kFields, set),
    setEndpoint: (endpoint) => set({ endpoint, endpoint_http: endpoint }),
    withVisibility: async (task) => {
      set({ visible: true });
      try {
        return await task();
      } finally {
        set({ visible: false });
      }
    },
    addError: (message, type = 'error', serverId) =>
      set((state) => {
        const now = Date.now();
        // The id is the creation time; errors raised in the same millisecond get the
        // next free one so that closing one toast never removes its neighbour.
        const newest = state.errors[0] ? Number(state.errors[0].id) : -Infinity;
        const id = String(Math.max(now, newest + 1));
        const entry: ErrorEntry = { id, type, message, timestamp: now, ...(serverId ? { serverId } : {}) };
        return { errors: [entry, ...state.errors].slice(0, kMaxErrors) };
      }),
    removeError: (id) => set((state) => ({ errors: state.errors.filter((e) => e.id !== id) })),
    clearErrors: () => set({ errors: [] }),
  }),
  ['isDesktop', 'showTooltip', 'ssoRequestID', 'endpoint', 'endpoint_http', 'language'],
);
