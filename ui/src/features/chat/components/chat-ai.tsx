import { useCallback, useEffect, useImperativeHandle, useRef, useState } from 'react';

import { useChatSession } from '@/features/chat/hooks/use-chat-session';
import type { SourceEntry } from '@/features/chat/lib/step-data';
import type { ChatViewProps } from '@/lib/chat-view';
import { platformAdapter } from '@/lib/platform-adapter';
import { useAppStore } from '@/lib/stores/app-store';
import { useAuthStore } from '@/lib/stores/auth-store';
import { useChatState } from '@/lib/stores/chat-state';
import { useConnectStore } from '@/lib/stores/connect-store';
import { useSearchStore } from '@/lib/stores/search-store';

import { ChatHeader } from './frame/chat-header';
import { HistoryPanel } from './frame/history-panel';
import { SignInPrompt } from './frame/sign-in-prompt';
import { StartPage } from './frame/start-page';
import { SuggestedQuestions } from './frame/suggested-questions';
import { MessageList } from './message-list';

// The properties the hosting pages hand over (src/lib/chat-view.ts), and an optional
// extra: the address of a fetched source.
export interface ChatAIProps extends ChatViewProps {
  formatUrl?: (entry: SourceEntry) => string | undefined;
}

// Opens the stand-alone chat window, or shows it when it exists.
async function openChatWindow() {
  if (!useAppStore.getState().isDesktop) return;
  try {
    await platformAdapter.createWindow('chat', { width: 1000, height: 800 });
  } catch {
    // It exists already.
  }
  await platformAdapter.showWindowByLabel('chat').catch((error: unknown) => console.error('error:', error));
}

// One conversation with an assistant of the current server: header, messages (with the
// start page over them) or the sign-in prompt, and the suggested questions.
export function ChatAI({ ref, ...props }: ChatAIProps) {
  const { isChatPage = false, showChatHistory = false, activeChatProp, isSidebarOpen: sidebarProp, setIsSidebarOpen, assistantIDs, formatUrl, clearChatPage } = props;
  const instance = isChatPage ? 'standalone-chat' : 'search-chat';
  const session = useChatSession({ ...props, instance, showChatHistory });
  const { activeChat, setActiveChat, init, cancelChat, clearChat: clearSession, onSelectChat, getChatHistory, stopListeners, keyword } = session;

  const [ownSidebar, setOwnSidebar] = useState(false);
  const isSidebarOpen = sidebarProp ?? ownSidebar;
  const setSidebar = useCallback((open: boolean) => (setIsSidebarOpen ? setIsSidebarOpen(open) : setOwnSidebar(open)), [setIsSidebarOpen]);

  const isDesktop = useAppStore((s) => s.isDesktop);
  const isCurrentLogin = useAuthStore((s) => s.isCurrentLogin);
  const visibleStartPage = useConnectStore((s) => s.visibleStartPage);
  const serverId = useConnectStore((s) => s.currentService?.id);
  const serverEnabled = useConnectStore((s) => s.currentService?.enabled);
  const askAiSessionId = useSearchStore((s) => s.askAiSessionId);
  const askAiServerId = useSearchStore((s) => s.askAiServerId);

  const clearChat = useCallback(() => {
    clearSession();
    clearChatPage?.();
  }, [clearChatPage, clearSession]);

  const activeRef = useRef(activeChat);
  useEffect(() => {
    activeRef.current = activeChat;
  }, [activeChat]);

  useImperativeHandle(ref, () => ({ init, cancelChat: () => cancelChat(activeRef.current), clearChat, onSelectChat }), [init, cancelChat, clearChat, onSelectChat]);

  // Reactions.
  useEffect(() => {
    if (activeChatProp) setActiveChat(activeChatProp);
  }, [activeChatProp, setActiveChat]);

  useEffect(() => {
    useChatState.getState().setHasActiveChat(Boolean(activeChat));
  }, [activeChat]);

  const firstEnabled = useRef(true);
  useEffect(() => {
    if (firstEnabled.current) {
      firstEnabled.current = false;
      return;
    }
    if (!useAppStore.getState().isDesktop) return;
    if (!serverEnabled) {
      setActiveChat(undefined);
      useAuthStore.getState().setIsCurrentLogin(false);
    }
    if (showChatHistory) void getChatHistory();
    // Only a change of the flag matters here.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [serverEnabled]);

  useEffect(() => {
    if (askAiSessionId && !askAiServerId) {
      useSearchStore.getState().setAskAiSessionId(undefined);
      void onSelectChat({ _id: askAiSessionId });
    }
  }, [askAiSessionId, askAiServerId, onSelectChat]);

  useEffect(() => stopListeners, [serverId, stopListeners]);

  useEffect(() => {
    if (showChatHistory && !isChatPage) void getChatHistory();
  }, [showChatHistory, isChatPage, serverId, keyword, getChatHistory]);

  const signedIn = !isDesktop || isCurrentLogin;
  return (
    <div data-testid="chat-ai" data-instance={instance} className="relative flex h-full min-h-0 w-full flex-col">
      <ChatHeader
        clearChat={clearChat}
        openChatWindow={() => void openChatWindow()}
        toggleSidebar={() => setSidebar(!isSidebarOpen)}
        isSidebarOpen={isSidebarOpen}
        activeChat={activeChat}
        isChatPage={isChatPage}
        showChatHistory={showChatHistory}
        assistantIDs={assistantIDs}
        reloadChatHistory={() => (props.getChatHistoryChatPage ? props.getChatHistoryChatPage() : void getChatHistory())}
      />
      <div className="relative flex min-h-0 flex-1">
        {showChatHistory && !isChatPage && isSidebarOpen && (
          <div className="absolute inset-y-0 left-0 z-10 w-64 border-r border-border bg-background">
            <HistoryPanel
              chats={session.chats}
              active={activeChat}
              onSearch={session.handleSearch}
              onRefresh={() => void getChatHistory()}
              onSelect={(s) => void onSelectChat(s)}
              onRename={async (id, title) => {
                await session.handleRename(id, title);
                await getChatHistory();
              }}
              onRemove={async (id) => {
                await session.handleDelete(id);
                await getChatHistory();
              }}
              onClose={() => setSidebar(false)}
            />
          </div>
        )}
        <div className="relative min-h-0 flex-1">
          {signedIn ? (
            <>
              <MessageList
                chat={activeChat}
                chunks={session.chunks}
                loadingStep={session.loadingStep}
                timedOut={session.timedOut}
                question={session.question}
                handleSendMessage={(text) => void init({ message: text })}
                formatUrl={formatUrl}
              />
              <StartPage assistantIDs={assistantIDs} />
            </>
          ) : (
            <SignInPrompt />
          )}
        </div>
      </div>
      {!activeChat?._id && !visibleStartPage && <SuggestedQuestions send={(text) => void init({ message: text })} />}
    </div>
  );
}
