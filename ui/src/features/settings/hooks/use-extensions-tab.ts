import { create } from 'zustand';

import { listHotkeyRefusals, type ExtensionBundleId, type HotkeyRefusal } from '@/lib/commands/extension/extension-settings';

import type { Category, ExtensionItem } from '@/features/settings/lib/extensions';

// The Extensions tab's shared state: every row and the details pane read and change it.
// It starts afresh each time the tab is shown.
interface ExtensionsTabState {
  extensions: ExtensionItem[];
  currentCategory: Category;
  searchValue: string | undefined;
  activeExtension: ExtensionItem | undefined;
  // The hotkeys the desktop did not register, shown on their rows.
  hotkeyRefusals: HotkeyRefusal[];
}

const kInitial: ExtensionsTabState = { extensions: [], currentCategory: 'All', searchValue: undefined, activeExtension: undefined, hotkeyRefusals: [] };

export const useExtensionsTab = create<ExtensionsTabState>(() => kInitial);

export function resetExtensionsTab(): void {
  useExtensionsTab.setState(kInitial, true);
}

// Asks the core again which hotkeys it refused: when the tab is shown and after every
// change of a hotkey. A core without the list leaves it empty.
export async function refreshHotkeyRefusals(): Promise<void> {
  try {
    const list = await listHotkeyRefusals();
    useExtensionsTab.setState({ hotkeyRefusals: Array.isArray(list) ? list : [] });
  } catch (error) {
    console.error('list_hotkey_refusals', error);
  }
}

const sameBundle = (a: ExtensionBundleId, b: ExtensionBundleId) =>
  (a.developer ?? null) === (b.developer ?? null) && a.extension_id === b.extension_id && (a.sub_extension_id ?? null) === (b.sub_extension_id ?? null);

export function refusalOf(refusals: HotkeyRefusal[], id: ExtensionBundleId): HotkeyRefusal | undefined {
  return refusals.find((r) => sameBundle(r.bundleId, id));
}
