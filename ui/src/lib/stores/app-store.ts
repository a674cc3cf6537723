import { create } from 'zustand';
import { createJSONStorage, persist } from 'zustand/middleware';

// General interface state of one window. The persisted fields live in local storage
// under "app-store" as {"state": …, "version": 0}, shared by every window; the
// error toasts and the other view flags stay in this window's memory.

export type Language = 'en' | 'zh';
export type ErrorType = 'error' | 'warning' | 'info';

export interface ErrorEntry {
  id: string;
  type: ErrorType;
  message: string;
  timestamp: number;
}

export const kMaxErrors = 5;

interface PersistedAppState {
  isDesktop: boolean;
  showTooltip: boolean;
  language: Language;
}

export interface AppState extends PersistedAppState {
  errors: ErrorEntry[];
  suppressErrors: boolean;
  // Function-valued fields rather than methods: components and callers take them out
  // of the state on their own (`const { addError } = useAppStore.getState()`).
  setIsDesktop: (isDesktop: boolean) => void;
  setShowTooltip: (showTooltip: boolean) => void;
  setLanguage: (language: Language) => void;
  setSuppressErrors: (suppressErrors: boolean) => void;
  addError: (message: string, type?: ErrorType) => void;
  removeError: (id: string) => void;
  clearErrors: () => void;
}

export const useAppStore = create<AppState>()(
  persist(
    (set) => ({
      isDesktop: true,
      showTooltip: true,
      language: 'en',
      errors: [],
      suppressErrors: false,
      setIsDesktop: (isDesktop) => set({ isDesktop }),
      setShowTooltip: (showTooltip) => set({ showTooltip }),
      setLanguage: (language) => set({ language }),
      setSuppressErrors: (suppressErrors) => set({ suppressErrors }),
      addError: (message, type = 'error') =>
        set((state) => {
          const now = Date.now();
          // The id is the creation time; errors raised in the same millisecond get the
          // next free one so that closing one toast never removes its neighbour.
          const newest = state.errors[0] ? Number(state.errors[0].id) : -Infinity;
          const id = String(Math.max(now, newest + 1));
          const entry: ErrorEntry = { id, type, message, timestamp: now };
          return { errors: [entry, ...state.errors].slice(0, kMaxErrors) };
        }),
      removeError: (id) => set((state) => ({ errors: state.errors.filter((e) => e.id !== id) })),
      clearErrors: () => set({ errors: [] }),
    }),
    {
      name: 'app-store',
      version: 0,
      storage: createJSONStorage(() => localStorage),
      partialize: (state): PersistedAppState => ({
        isDesktop: state.isDesktop,
        showTooltip: state.showTooltip,
        language: state.language,
      }),
    },
  ),
);
