import { useEffect, useState } from 'react';

import { useSearch, type SearchState } from '@/features/launcher/hooks/use-search';
import { listenEvent } from '@/lib/events/emit';
import { platformAdapter } from '@/lib/platform-adapter';
import { useSearchStore } from '@/lib/stores/search-store';

import { ExtensionStorePanel } from './extension-store/extension-store-panel';
import { GroupedResultList } from './grouped-result-list';
import { QuickAiAccessPage } from './quick-ai-access-page';
import { SourcePage } from './source-page';
import { StartPage } from './start-page';
import { ViewExtensionHost } from './view-extension-host';

interface SearchPanelProps {
  input: string;
  isChatMode: boolean;
  narrow: boolean;
  changeInput: (text: string) => void;
  changeMode: (chat: boolean) => void;
}

// The area under the input box: the extension store, a view extension, Quick AI Access,
// a source page, the start page or the grouped results, in that order of precedence.
export function SearchPanel({ input, isChatMode, narrow, changeInput, changeMode }: SearchPanelProps) {
  const sourceData = useSearchStore((s) => s.sourceData);
  const storeShown = useSearchStore((s) => s.visibleExtensionStore);
  const view = useSearchStore((s) => s.viewExtensionOpened);
  const goAskAi = useSearchStore((s) => s.goAskAi);
  // The extension an installation by link asks to show; forgotten with the detail.
  const [storeExtensionId, setStoreExtensionId] = useState<string | undefined>(undefined);
  // Typing into the store, a view extension or a question searches nothing else.
  const searching = !storeShown && !view && !goAskAi && ((!isChatMode && input !== '') || (input === '' && !sourceData));
  const data: SearchState = useSearch(input, searching);

  useEffect(() => {
    const open = () => {
      platformAdapter.showWindow().catch(() => {});
      changeMode(false);
      const s = useSearchStore.getState();
      if (s.visibleExtensionStore || s.visibleExtensionDetail) return;
      changeInput('');
      s.setSearchValue('');
      s.setVisibleExtensionStore(true);
    };
    const stopOpen = listenEvent('open-extension-store', open);
    const showExtension = ({ payload }: { payload?: { extensionId?: unknown } }) => {
      if (typeof payload?.extensionId !== 'string') return;
      setStoreExtensionId(payload.extensionId);
      open();
    };
    const stopInstalled = listenEvent<{ extensionId?: unknown }>('extension_install_success', showExtension);
    // A store link: the extension's page, whose Install button is the user's confirmation.
    const stopShow = listenEvent<{ extensionId?: unknown }>('show-store-extension', showExtension);
    const stopDetail = useSearchStore.subscribe((s, previous) => {
      if (previous.visibleExtensionDetail && !s.visibleExtensionDetail) setStoreExtensionId(undefined);
    });
    return () => {
      stopOpen();
      stopInstalled();
      stopShow();
      stopDetail();
    };
  }, [changeInput, changeMode]);

  if (storeShown) return <ExtensionStorePanel input={input} extensionId={storeExtensionId} changeInput={changeInput} />;
  if (view) return <ViewExtensionHost key={view[2]} />;
  if (goAskAi) return <QuickAiAccessPage isChatMode={isChatMode} />;
  if (sourceData) return <SourcePage input={input} isChatMode={isChatMode} narrow={narrow} />;
  if (data.suggests.length === 0) return <StartPage narrow={narrow} />;
  return <GroupedResultList data={data} isChatMode={isChatMode} />;
}
