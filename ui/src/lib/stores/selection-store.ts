import { getSelectionEnabled, setSelectionEnabled } from '@/lib/commands/system/selection-enabled';
import { listenEvent } from '@/lib/events/emit';

import { persistedStore, settersFor, type Setters } from './persisted';

// The selection toolbar's settings. The switch lives in the core (it decides whether
// selected text is watched for); the buttons and their look are the page's, kept in
// local storage under "selection-store" so every window and every start sees them.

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

export const useSelectionStore = persistedStore<SelectionState>(
  'selection-store',
  (set) => ({ ...kFields, ...settersFor(kFields, set) }),
  ['iconsOnly', 'toolbarConfig', 'selectionEnabled'],
);

// Attaches this window's copy to the core's switch: a stored "on" is handed to the
// core (which forgets it at exit), a change here is sent to it, and its announcement
// ("selection-enabled", {enabled}) is copied here. Returns the function that detaches.
export function attachSelectionStore(): () => void {
  let fromCore = false;
  const stopEvent = listenEvent<{ enabled?: unknown }>('selection-enabled', ({ payload }) => {
    if (typeof payload?.enabled !== 'boolean' || payload.enabled === useSelectionStore.getState().selectionEnabled) return;
    fromCore = true;
    useSelectionStore.getState().setSelectionEnabled(payload.enabled);
    fromCore = false;
  });
  const stopSubscription = useSelectionStore.subscribe((state, previous) => {
    if (fromCore || state.selectionEnabled === previous.selectionEnabled) return;
    setSelectionEnabled(state.selectionEnabled).catch((error: unknown) => console.error('set_selection_enabled', error));
  });
  const stored = useSelectionStore.getState().selectionEnabled;
  const start = stored ? setSelectionEnabled(true) : getSelectionEnabled().then((enabled) => {
    if (typeof enabled === 'boolean' && enabled !== useSelectionStore.getState().selectionEnabled) {
      fromCore = true;
      useSelectionStore.getState().setSelectionEnabled(enabled);
      fromCore = false;
    }
  });
  start.catch((error: unknown) => console.error('selection switch', error));
  return () => {
    stopEvent();
    stopSubscription();
  };
}
