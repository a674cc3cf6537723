import { useEffect } from 'react';

import { UpdateDialog } from '@/components/update/update-dialog';

import type { ViewExtensionOpened } from '@/lib/stores/search-store';
import { listenEvent } from '@/lib/events/emit';
import { useSyncStore } from '@/lib/events/sync-store';
import { platformAdapter } from '@/lib/platform-adapter';
import { useAppStore } from '@/lib/stores/app-store';
import { useChatState } from '@/lib/stores/chat-state';
import { useSearchStore } from '@/lib/stores/search-store';

import { SearchChatContainer } from './search-chat-container';
import { SpeechPlaybackBar } from './speech-playback-bar';

// The main window ("/ui"): the launcher.
export function LauncherPage() {
  useSyncStore();
  useEffect(() => {
    useAppStore.getState().setIsDesktop(true);
    return listenEvent<ViewExtensionOpened>('open_view_extension', ({ payload }) => {
      platformAdapter.showWindow().catch(() => {});
      useSearchStore.getState().setViewExtensionOpened(payload);
    });
  }, []);
  const speaking = useChatState((s) => s.synthesizeItem !== undefined && s.synthesizeItem !== null);
  return (
    <>
      <SearchChatContainer />
      {speaking && <SpeechPlaybackBar />}
      <UpdateDialog />
    </>
  );
}
