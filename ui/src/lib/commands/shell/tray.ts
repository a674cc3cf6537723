import { invoke } from '@/lib/bridge/bridge';

export type TrayMenuItem = { id: string; text: string; accelerator?: string; enabled?: boolean } | { separator: true };

// Sets the tray icon's menu; a click on an item raises "tray-menu-click" with its id.
export function shellTraySet(menu: TrayMenuItem[], tooltip?: string): Promise<unknown> {
  return invoke('shell_tray_set', { menu, ...(tooltip === undefined ? {} : { tooltip }) });
}
