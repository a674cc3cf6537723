import { Suspense, useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';

import { replyObject } from '@/components/ui/assistant-list-loader';
import type { ChatViewHandle } from '@/lib/chat-view';
import { LazyChatInputBox, LazySpeechPlaybackBar, type ChatInputTools } from '@/lib/chat-window-parts';
import { useSyncStore } from '@/lib/events/sync-store';
import { anyAttachmentUploading } from '@/lib/helpers/attachments';
import { platformAdapter } from '@/lib/platform-adapter';
import { getCurrentServer, isCurrentServerUnavailable } from '@/lib/server-session';
import { useAppStore } from '@/lib/stores/app-store';
import { useChatState } from '@/lib/stores/chat-state';
import { useConnectStore } from '@/lib/stores/connect-store';

import { ChatAI } from './chat-ai';
import { HistoryPanel } from './frame/history-panel';
import type { ChatRecord } from './frame/types';

const kHistorySize = 100;
// The window is always in chat mode: it offers no mode switch.
const kModules = ['chat'] as const;
const keepChatMode = () => {};

type Sessions = { hits?: { hits?: ChatRecord[] } };

function withTitle(chat: ChatRecord, title: string): ChatRecord {
  return { ...chat, _source: { ...chat._source, title } };
}

// The stand-alone chat window: the user's sessions in a permanent column on the left,
// the conversation with its input on the right.
//
// Selecting a session makes it the page's active one, so the list's mark, renaming and
// the active-session rules of delete follow the session the chat shows.
export function ChatPage() {
  const { t } = useTranslation();
  useSyncStore();
  const serverId = useConnectStore((s) => s.currentService?.id);
  const serverEnabled = useConnectStore((s) => s.currentService?.enabled);
  const [chats, setChats] = useState<ChatRecord[]>([]);
  const [active, setActive] = useState<ChatRecord>();
  const [sidebarOpen, setSidebarOpen] = useState(true);
  const [input, setInput] = useState('');
  const [isSearchActive, setSearchActive] = useState(false);
  const [isDeepThinkActive, setDeepThinkActive] = useState(false);
  const [isMCPActive, setMCPActive] = useState(false);
  const [keyword, setKeyword] = useState('');
  const curChatEnd = useChatState((s) => s.curChatEnd);
  const speaking = useChatState((s) => s.synthesizeItem !== undefined && s.synthesizeItem !== null);
  const chatAI = useRef<ChatViewHandle>(null);
  const latestLoad = useRef(0);
  // The list as last shown, for the rename and delete flows that outlive a render.
  const chatsRef = useRef(chats);
  const activeRef = useRef(active);
  useEffect(() => {
    chatsRef.current = chats;
    activeRef.current = active;
  });

  useEffect(() => useAppStore.getState().setIsDesktop(true), []);

  const loadHistory = useCallback(async () => {
    const call = ++latestLoad.current;
    if (isCurrentServerUnavailable()) {
      setChats([]);
      return;
    }
    try {
      const reply = await platformAdapter.commands('chat_history', { serverId: getCurrentServer()?.id, from: 0, size: kHistorySize, query: keyword });
      if (call !== latestLoad.current) return;
      const list = replyObject<Sessions>(reply)?.hits?.hits;
      setChats(Array.isArray(list) ? list : []);
    } catch (error) {
      console.error('chat_history:', error);
    }
  }, [keyword]);

  // Loaded at start and whenever the search text, the server or its state changes; a
  // server switched off also ends the shown session.
  const [seenEnabled, setSeenEnabled] = useState(serverEnabled);
  if (seenEnabled !== serverEnabled) {
    setSeenEnabled(serverEnabled);
    if (serverEnabled === false) setActive(undefined);
  }
  useEffect(() => {
    // The list is set when the server answers (at once when there is no usable server).
    // eslint-disable-next-line react-hooks/set-state-in-effect
    void loadHistory();
  }, [loadHistory, serverId, serverEnabled]);

  const select = useCallback((session: ChatRecord) => {
    setActive(session);
    void chatAI.current?.onSelectChat(session);
  }, []);

  // The new title shows at once; when the call fails or the server refuses it (the core
  // answers false), the old one comes back and a toast says so.
  const rename = useCallback(
    async (id: string, title: string) => {
      const server = getCurrentServer();
      if (!server?.id) return;
      const before = chatsRef.current.find((c) => c._id === id);
      const oldTitle = typeof before?._source?.title === 'string' ? before._source.title : '';
      const retitle = (from: string | undefined, to: string) => {
        setChats((list) => list.map((c) => (c._id === id && (from === undefined || c._source?.title === from) ? withTitle(c, to) : c)));
        setActive((chat) => (chat?._id === id && (from === undefined || chat._source?.title === from) ? withTitle(chat, to) : chat));
      };
      retitle(undefined, title);
      try {
        // The core answers whether the server took the title: false is a refusal too.
        const taken = await platformAdapter.commands('update_session_chat', { serverId: server.id, sessionId: id, title });
        if (taken === false) throw new Error('the server did not take the title');
      } catch {
        retitle(title, oldTitle);
        useAppStore.getState().addError(t('history_list.rename_failed', { 0: oldTitle || id }));
      }
    },
    [t],
  );

  const remove = useCallback(async (id: string) => {
    const server = getCurrentServer();
    if (!server?.id) return;
    try {
      await platformAdapter.commands('delete_session_chat', server.id, id);
    } catch {
      // Reported by the command; the session stays listed.
      return;
    }
    const rest = chatsRef.current.filter((c) => c._id !== id);
    setChats(rest);
    if (activeRef.current?._id !== id) return;
    const next = rest[0];
    setActive(next);
    if (next) void chatAI.current?.onSelectChat(next);
    else void chatAI.current?.init({ message: '' });
  }, []);

  const clearChatPage = useCallback(() => {
    const session = activeRef.current?._id;
    const server = getCurrentServer();
    if (session && server?.id) {
      platformAdapter.commands('close_session_chat', { serverId: server.id, sessionId: session }).catch((error: unknown) => console.error('close_session_chat:', error));
    }
    setActive(undefined);
  }, []);

  // The input box clears itself before it sends: the text comes back while an upload
  // still runs, and the chat view clears it once the message is on its way.
  const send = useCallback((params: { message: string; attachments?: string[] }) => {
    setInput(params.message);
    if (anyAttachmentUploading(useChatState.getState().uploadAttachments)) return;
    void chatAI.current?.init(params);
  }, []);

  const tools = useMemo<ChatInputTools>(
    () => ({
      isSearchActive,
      isDeepThinkActive,
      isMCPActive,
      toggleSearch: () => setSearchActive((on) => !on),
      toggleDeepThink: () => setDeepThinkActive((on) => !on),
      toggleMCP: () => setMCPActive((on) => !on),
      disabled: !curChatEnd,
      disabledChange: () => void chatAI.current?.cancelChat(),
    }),
    [isSearchActive, isDeepThinkActive, isMCPActive, curChatEnd],
  );

  return (
    <div className="flex h-screen w-screen flex-row bg-background text-foreground" data-testid="chat-page">
      <h1 className="sr-only">Vimo Chat</h1>
      {sidebarOpen && (
        <div className="h-full w-[256px] shrink-0 border-r border-border" data-testid="chat-page-history">
          <HistoryPanel chats={chats} {...(active ? { active } : {})} onSearch={setKeyword} onRefresh={() => void loadHistory()} onSelect={select} onRename={rename} onRemove={remove} />
        </div>
      )}
      <div className="flex h-full min-w-0 flex-1 flex-col">
        <div className="relative min-h-0 flex-1">
          <ChatAI
            ref={chatAI}
            instanceId="standalone-chat"
            isChatPage
            showChatHistory
            {...(active ? { activeChatProp: active } : {})}
            isSearchActive={isSearchActive}
            isDeepThinkActive={isDeepThinkActive}
            isMCPActive={isMCPActive}
            setIsSidebarOpen={setSidebarOpen}
            isSidebarOpen={sidebarOpen}
            clearChatPage={clearChatPage}
            getChatHistoryChatPage={() => void loadHistory()}
            changeInput={setInput}
            getFileUrl={(path) => platformAdapter.convertFileSrc(path)}
          />
        </div>
        <div className="shrink-0 border-t border-border" data-testid="chat-page-input">
          <Suspense fallback={null}>
            <LazyChatInputBox isChatMode isChatPage inputValue={input} changeInput={setInput} changeMode={keepChatMode} onSend={send} hasModules={kModules} tools={tools} />
          </Suspense>
        </div>
      </div>
      {speaking && (
        <Suspense fallback={null}>
          <LazySpeechPlaybackBar />
        </Suspense>
      )}
    </div>
  );
}
