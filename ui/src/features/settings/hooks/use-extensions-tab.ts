import { create } from 'zustand';

import type { Category, ExtensionItem } from '@/features/settings/lib/extensions';

// The Extensions tab's shared state: every row and the details pane read and change it.
// It starts afresh each time the tab is shown.
interface ExtensionsTabState {
  extensions: ExtensionItem[];
  currentCategory: Category;
  searchValue: string | undefined;
  activeExtension: ExtensionItem | undefined;
}

const kInitial: ExtensionsTabState = { extensions: [], currentCategory: 'All', searchValue: undefined, activeExtension: undefined };

export const useExtensionsTab = create<ExtensionsTabState>(() => kInitial);

export function resetExtensionsTab(): void {
  useExtensionsTab.setState(kInitial, true);
}
