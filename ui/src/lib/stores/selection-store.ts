import { create } from 'zustand';

import { getSelectionEnabled, setSelectionEnabled } from '@/lib/commands/system/selection-enabled';
import { getSelectionStore, setSelectionStore } from '@/lib/commands/system/selection-store';
import { listenEvent } from '@/lib/events/emit';
import { currentWindowLabel } from '@/lib/window-label';

import { settersFor, type Setters } from './persisted';

// The selection toolbar's settings: the switch (the core watches for selected text while
// it is on), the buttons and their look. The core keeps them for every window and every
// start (`get_selection_store`, `set_selection_store`), not the page's local storage.

export type ToolbarIcon = { type: 'custom'; dataUrl?: string } | { type: string; name?: string };

export interface ToolbarAction {
  // "ask_ai", "translate", "summary" (these carry the assistant), "copy", "search",
  // "speak"; any other type does nothing.
  type: string;
  assistantId?: string;
  assistantServerId?: string;
}

export interface ToolbarButton {
  id: string;
  label?: string;
  labelKey?: string;
  icon?: ToolbarIcon;
  action: ToolbarAction;
}

const kFields = {
  iconsOnly: false,
  toolbarConfig: [] as ToolbarButton[],
  selectionEnabled: false,
};
type Fields = typeof kFields;
export type SelectionState = Fields & Setters<Fields>;

export const useSelectionStore = create<SelectionState>()((set) => ({ ...kFields, ...settersFor(kFields, set) }));

// The stored fields of the right types, from what the core holds.
function storedFields(value: unknown): Partial<Fields> {
  if (!value || typeof value !== 'object' || Array.isArray(value)) return {};
  const v = value as Record<string, unknown>;
  const out: Partial<Fields> = {};
  if (typeof v.selectionEnabled === 'boolean') out.selectionEnabled = v.selectionEnabled;
  if (typeof v.iconsOnly === 'boolean') out.iconsOnly = v.iconsOnly;
  if (Array.isArray(v.toolbarConfig)) out.toolbarConfig = v.toolbarConfig as ToolbarButton[];
  return out;
}

// A "selection-text" that reached the selection window before its toolbar listened (the
// toolbar's view loads after the window's start-up): the toolbar takes it when it starts.
let earlySelection: { payload: unknown } | null = null;
let toolbarListening = false;

// The selected text that arrived before the toolbar listened, if any; from now on the
// toolbar listens itself (until `toolbarStopped`).
export function takeEarlySelection(): { payload: unknown } | null {
  toolbarListening = true;
  const early = earlySelection;
  earlySelection = null;
  return early;
}

export function toolbarStopped(): void {
  toolbarListening = false;
}

function fieldsOf(state: Fields): Fields {
  return { selectionEnabled: state.selectionEnabled, iconsOnly: state.iconsOnly, toolbarConfig: state.toolbarConfig };
}

// Attaches this window's copy to the core, which keeps the settings across windows and
// restarts: the stored settings are loaded first; a stored "on" is then handed to the
// core's switch (which forgets it at exit), else the switch's state is taken. A change
// made here is stored and, for the switch, sent to it; a change made elsewhere
// ("change-selection-store", "selection-enabled") is copied here without echoing it.
// Returns the function that detaches.
export function attachSelectionStore(): () => void {
  let fromCore = false;
  let loaded = false;
  const apply = (fields: Partial<Fields>) => {
    fromCore = true;
    useSelectionStore.setState(fields);
    fromCore = false;
  };
  const stopEnabled = listenEvent<{ enabled?: unknown }>('selection-enabled', ({ payload }) => {
    if (typeof payload?.enabled !== 'boolean' || payload.enabled === useSelectionStore.getState().selectionEnabled) return;
    apply({ selectionEnabled: payload.enabled });
  });
  const stopStore = listenEvent<unknown>('change-selection-store', ({ payload }) => apply(storedFields(payload)));
  const stopEarly =
    currentWindowLabel() === 'selection'
      ? listenEvent<unknown>('selection-text', ({ payload }) => {
          if (!toolbarListening) earlySelection = { payload };
        })
      : () => {};
  const stopSubscription = useSelectionStore.subscribe((state, previous) => {
    if (fromCore || !loaded) return;
    const now = fieldsOf(state);
    const before = fieldsOf(previous);
    if (now.selectionEnabled === before.selectionEnabled && now.iconsOnly === before.iconsOnly && now.toolbarConfig === before.toolbarConfig) return;
    setSelectionStore({ ...now }).catch((error: unknown) => console.error('set_selection_store', error));
    if (now.selectionEnabled !== before.selectionEnabled) {
      setSelectionEnabled(now.selectionEnabled).catch((error: unknown) => console.error('set_selection_enabled', error));
    }
  });
  const start = getSelectionStore()
    .catch((error: unknown) => {
      console.error('get_selection_store', error);
      return null;
    })
    .then(async (stored) => {
      apply(storedFields(stored));
      loaded = true;
      if (useSelectionStore.getState().selectionEnabled) {
        await setSelectionEnabled(true);
        return;
      }
      const enabled = await getSelectionEnabled();
      if (typeof enabled === 'boolean' && enabled !== useSelectionStore.getState().selectionEnabled) apply({ selectionEnabled: enabled });
    });
  start.catch((error: unknown) => console.error('selection switch', error));
  return () => {
    stopEnabled();
    stopStore();
    stopEarly();
    stopSubscription();
  };
}
