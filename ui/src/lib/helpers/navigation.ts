import { emitEvent } from '@/lib/events/emit';
import { useSearchStore, type SearchStoreState } from '@/lib/stores/search-store';

// Where the main window is: its sub-pages and going back one level from them.

type NavState = Pick<
  SearchStoreState,
  'goAskAi' | 'visibleExtensionStore' | 'visibleExtensionDetail' | 'viewExtensionOpened' | 'sourceData'
>;

export function isInSubPage(s: NavState = useSearchStore.getState()): boolean {
  return Boolean(s.goAskAi || s.visibleExtensionStore || s.visibleExtensionDetail || s.viewExtensionOpened || s.sourceData);
}

export function goBack(): void {
  const s = useSearchStore.getState();
  if (s.goAskAi) s.setGoAskAi(false);
  else if (s.visibleExtensionDetail) s.setVisibleExtensionDetail(false);
  else if (s.visibleExtensionStore) s.setVisibleExtensionStore(false);
  else if (s.viewExtensionOpened) {
    s.setViewExtensionOpened(undefined);
    void emitEvent('refresh-window-size');
  } else s.setSourceData(undefined);
}

type BarState = Pick<SearchStoreState, 'visibleExtensionDetail' | 'viewExtensionOpened' | 'goAskAi'>;

export function showSearchBar(s: BarState = useSearchStore.getState()): boolean {
  if (s.visibleExtensionDetail) return false;
  if (!s.viewExtensionOpened) return true;
  return s.viewExtensionOpened[4]?.search_bar ?? true;
}

export function showFilterBar(s: BarState = useSearchStore.getState()): boolean {
  if (s.visibleExtensionDetail || s.goAskAi) return false;
  if (!s.viewExtensionOpened) return true;
  return s.viewExtensionOpened[4]?.filter_bar ?? true;
}

export function showFooter(s: BarState = useSearchStore.getState()): boolean {
  if (!s.viewExtensionOpened) return true;
  return s.viewExtensionOpened[4]?.footer ?? true;
}
