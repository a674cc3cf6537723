import { openHit } from '@/lib/commands/opener/open';
import { failureToastText } from '@/lib/errors/error-message';
import { useAppStore } from '@/lib/stores/app-store';
import { useSearchStore } from '@/lib/stores/search-store';

import { startQuickAiAccess } from './quick-ai';

// Tab in the main window: enter the selected hit's own page. Acts only in search mode
// with a text, and never on a calculator hit. `clear` empties the input.
export function enterSelectedHit(isChatMode: boolean, input: string, clear: () => void): void {
  const s = useSearchStore.getState();
  const hit = s.selectedSearchContent;
  if (isChatMode || input === '' || hit?.id === 'Calculator') return;
  const clearAll = () => {
    clear();
    s.setSearchValue('');
  };
  if (s.visibleExtensionStore) {
    clearAll();
    s.setVisibleExtensionDetail(true);
    return;
  }
  if (!hit) return;
  if (hit.id === 'Extension Store') {
    clearAll();
    s.setVisibleExtensionStore(true);
    return;
  }
  if (hit.category === 'View' && hit.on_opened) {
    clearAll();
    openHit(hit.on_opened).catch((error: unknown) => useAppStore.getState().addError(failureToastText('open', error)));
    return;
  }
  if (hit.type === 'AI Assistant' && startQuickAiAccess(input, clear)) {
    s.setSearchValue('');
    return;
  }
  s.setSourceData(hit);
}
