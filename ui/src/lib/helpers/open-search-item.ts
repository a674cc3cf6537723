import type { SearchDocument } from '@/lib/commands/search/query-vimo-fusion';
import { hideVimo } from '@/lib/commands/window/hide-vimo';
import { failureToastText } from '@/lib/errors/error-message';
import { platformAdapter } from '@/lib/platform-adapter';
import { useAppStore } from '@/lib/stores/app-store';

import { copyToClipboard } from './clipboard';
import { simulateKey } from './simulate-key';

// Opens a search hit: pages of the launcher are entered (a Tab key press), actions run
// through the core's `open` and the window hides unless pinned, addresses open in the
// browser, calculator results are copied. A failure to open is a toast, not a crash.
export async function openSearchItem(item: SearchDocument): Promise<void> {
  if (item.type === 'AI Assistant' || item.id === 'Extension Store' || item.category === 'View') {
    simulateKey('Tab', 9);
    return;
  }
  if (item.on_opened) {
    try {
      await platformAdapter.open(item.on_opened);
    } catch (error) {
      useAppStore.getState().addError(failureToastText('open', error));
      return;
    }
    if (!useAppStore.getState().isPinned) await platformAdapter.hideWindow().catch(logFailure);
    return;
  }
  if (typeof item.url === 'string' && item.url) {
    await openInBrowser(item.url);
    return;
  }
  const value = (item.payload as { result?: { value?: unknown } } | undefined)?.result?.value;
  if (typeof value === 'string' || typeof value === 'number') await copyToClipboard(String(value));
}

// Opens an address in the browser and hides the main window (from any window).
export async function openInBrowser(url: string | undefined): Promise<void> {
  if (!url) return;
  try {
    await platformAdapter.openUrl(url);
    await hideVimo();
  } catch (error) {
    console.error('Failed to open URL:', error);
    useAppStore.getState().addError(failureToastText('open', error));
  }
}

function logFailure(error: unknown) {
  console.error(error);
}
