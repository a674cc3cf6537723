import { invoke } from '@/lib/bridge/bridge';

// The selection toolbar's settings as the core keeps them across windows and restarts:
// {selectionEnabled, iconsOnly, toolbarConfig}, or null before anything was stored.
export function getSelectionStore(): Promise<unknown> {
  return invoke<unknown>('get_selection_store');
}

export function setSelectionStore(state: Record<string, unknown>): Promise<null> {
  return invoke<null>('set_selection_store', { state });
}
