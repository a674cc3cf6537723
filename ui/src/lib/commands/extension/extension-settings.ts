import { invoke } from '@/lib/bridge/bridge';

// What the settings window does with one extension, named by its bundle id.
export interface ExtensionBundleId {
  developer: string | null;
  extension_id: string;
  sub_extension_id: string | null;
}

export function isExtensionCompatible(extension: unknown): Promise<boolean> {
  return invoke<boolean>('is_extension_compatible', { extension });
}

export function enableExtension(bundleId: ExtensionBundleId): Promise<unknown> {
  return invoke('enable_extension', { bundleId });
}

export function disableExtension(bundleId: ExtensionBundleId): Promise<unknown> {
  return invoke('disable_extension', { bundleId });
}

export function setExtensionAlias(bundleId: ExtensionBundleId, alias: string): Promise<unknown> {
  return invoke('set_extension_alias', { bundleId, alias });
}

export function registerExtensionHotkey(bundleId: ExtensionBundleId, hotkey: string): Promise<unknown> {
  return invoke('register_extension_hotkey', { bundleId, hotkey });
}

// A hotkey the desktop refused (a stored one at start-up, or the last attempt since),
// with the bundle id of the row that sets it.
export interface HotkeyRefusal {
  bundleId: ExtensionBundleId;
  hotkey: string;
  reason: string;
}

export function listHotkeyRefusals(): Promise<HotkeyRefusal[]> {
  return invoke<HotkeyRefusal[]>('list_hotkey_refusals');
}

export function unregisterExtensionHotkey(bundleId: ExtensionBundleId): Promise<unknown> {
  return invoke('unregister_extension_hotkey', { bundleId });
}

// Installs the extension in a local folder (its plugin.json at the top).
export function installLocalExtension(path: string): Promise<unknown> {
  return invoke('install_local_extension', { path });
}
