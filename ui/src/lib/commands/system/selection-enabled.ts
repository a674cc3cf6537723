import { invoke } from '@/lib/bridge/bridge';

// Whether the core watches for selected text (the selection toolbar's switch).
export function getSelectionEnabled(): Promise<boolean> {
  return invoke<boolean>('get_selection_enabled');
}

export function setSelectionEnabled(enabled: boolean): Promise<null> {
  return invoke<null>('set_selection_enabled', { enabled });
}
