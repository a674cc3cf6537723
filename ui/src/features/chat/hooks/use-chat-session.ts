import { useCallback, useEffect, useRef, useState } from 'react';

import type { ChatRecord } from '@/features/chat/components/frame/types';
import { listenEvent } from '@/lib/events/emit';
import { loadingStepOf, readStreamLine, splitThinking, type Chunk } from '@/lib/helpers/chat-chunks';
import { namedCommand } from '@/lib/named-commands';
import { getCurrentServer, isCurrentServerUnavailable } from '@/lib/server-session';
import { useAppStore } from '@/lib/stores/app-store';
import { useAuthStore } from '@/lib/stores/auth-store';
import { useChatState } from '@/lib/stores/chat-state';
import { useConnectStore } from '@/lib/stores/connect-store';
import { useSearchStore } from '@/lib/stores/search-store';

import { useChatChunks } from './use-chat-chunks';

export interface SendParams {
  message?: string;
  attachments?: string[];
}

export interface ChatSessionOptions {
  instance: string;
  changeInput?: (value: string) => void;
  isSearchActive?: boolean;
  isDeepThinkActive?: boolean;
  isMCPActive?: boolean;
  showChatHistory?: boolean;
  getChatHistoryChatPage?: () => void;
}

const kDefaultTimeoutSeconds = 120;

// The query parameters sent with every message.
export function chatQueryParams(tools: { isSearchActive?: boolean; isDeepThinkActive?: boolean; isMCPActive?: boolean }) {
  const search = useSearchStore.getState();
  const assistant = useConnectStore.getState().currentAssistant;
  return {
    search: Boolean(tools.isSearchActive),
    deep_thinking: Boolean(tools.isDeepThinkActive),
    mcp: Boolean(tools.isMCPActive),
    datasource: (search.sourceDataIds ?? []).join(','),
    mcp_servers: (search.MCPIds ?? []).join(','),
    assistant_id: assistant?._id ?? '',
  };
}

// The session replies are JSON text; a record passes as it is.
function parsed<T>(reply: unknown): T | undefined {
  if (typeof reply !== 'string') return (reply ?? undefined) as T | undefined;
  try {
    return JSON.parse(reply) as T;
  } catch {
    return undefined;
  }
}

const hitsOf = (reply: unknown): ChatRecord[] => parsed<{ hits?: { hits?: ChatRecord[] } }>(reply)?.hits?.hits ?? [];
const isEmptySend = (p?: SendParams) => !p || (!p.message && !(p.attachments && p.attachments.length > 0));
const serverId = () => getCurrentServer()?.id;

// One conversation of the chat view: sending, reading the streamed reply, the watchdog,
// and the session operations the frame calls. Everything runs on the page's thread in
// event order; one reply at a time.
export function useChatSession(options: ChatSessionOptions) {
  const opts = useRef(options);
  useEffect(() => {
    opts.current = options;
  });

  const [activeChat, setActiveChatState] = useState<ChatRecord | undefined>(undefined);
  const active = useRef<ChatRecord | undefined>(undefined);
  const lastShown = useRef<ChatRecord | undefined>(undefined);
  const [timedOut, setTimedOut] = useState(false);
  const [question, setQuestion] = useState('');
  const [loadingStep, setLoadingStep] = useState<Record<string, boolean>>(() => loadingStepOf(undefined));
  const [chats, setChats] = useState<ChatRecord[]>([]);
  const [keyword, setKeyword] = useState('');
  const { data: chunks, handlers, clearAllChunkData } = useChatChunks();

  const messageId = useRef<string | undefined>(undefined);
  const sessionId = useRef<string | undefined>(undefined);
  const thinking = useRef(false);
  const loadingType = useRef<string | undefined>(undefined);
  const listeners = useRef<(() => void)[]>([]);
  const watchdog = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  // Which send is current: a command that returns after a later send began (a stopped
  // reply whose stream never ended) must not end the later one.
  const sendSeq = useRef(0);
  const cancelRef = useRef<(session?: ChatRecord) => Promise<void>>(async () => {});

  const setActiveChat = useCallback((chat: ChatRecord | undefined) => {
    active.current = chat;
    setActiveChatState(chat);
  }, []);

  const stopListeners = useCallback(() => {
    for (const stop of listeners.current) stop();
    listeners.current = [];
  }, []);

  const stopWatchdog = useCallback(() => {
    if (watchdog.current !== undefined) clearTimeout(watchdog.current);
    watchdog.current = undefined;
  }, []);

  const armWatchdog = useCallback(() => {
    stopWatchdog();
    const seconds = Number(useConnectStore.getState().connectionTimeout) || kDefaultTimeoutSeconds;
    watchdog.current = setTimeout(() => {
      watchdog.current = undefined;
      setTimedOut(true);
      void cancelRef.current(active.current);
    }, seconds * 1000);
  }, [stopWatchdog]);

  // The reply has ended (or failed, or was stopped): the view is idle again. After a
  // command that returned normally the listener stays until the next send, switch or
  // clear: the stream's last lines and the command's answer travel separately and may
  // arrive in either order. A stopped or failed reply stops listening at once.
  const finish = useCallback(
    (stopped = false) => {
      useChatState.getState().setCurChatEnd(true);
      if (stopped) {
        stopListeners();
        stopWatchdog();
      }
      loadingType.current = undefined;
      setLoadingStep(loadingStepOf(undefined));
    },
    [stopListeners, stopWatchdog],
  );

  const dealMsg = useCallback(
    (chunk: Chunk & { reply_to_message?: unknown }) => {
      if (!useChatState.getState().curChatEnd) armWatchdog();
      if (chunk.reply_to_message !== messageId.current || chunk.session_id !== sessionId.current) return;
      if (chunk.chunk_type !== loadingType.current) {
        loadingType.current = chunk.chunk_type;
        setLoadingStep(loadingStepOf(chunk.chunk_type));
      }
      switch (chunk.chunk_type) {
        case 'query_intent':
          return handlers.deal_query_intent(chunk);
        case 'tools':
          return handlers.deal_tools(chunk);
        case 'fetch_source':
          return handlers.deal_fetch_source(chunk);
        case 'pick_source':
          return handlers.deal_pick_source(chunk);
        case 'deep_read':
          return handlers.deal_deep_read(chunk);
        case 'think':
          return handlers.deal_think(chunk);
        case 'response': {
          if (typeof chunk.message_chunk !== 'string') return;
          const split = splitThinking(chunk.message_chunk, thinking.current);
          thinking.current = split.thinking;
          for (const piece of split.pieces) {
            if (piece.think) handlers.deal_think({ ...chunk, chunk_type: 'think', message_chunk: piece.text });
            else handlers.deal_response({ ...chunk, message_chunk: piece.text });
          }
          return;
        }
        case 'reply_end':
          stopWatchdog();
          useChatState.getState().setCurChatEnd(true);
          return;
        default:
          return;
      }
    },
    [armWatchdog, handlers, stopWatchdog],
  );

  const readLine = useCallback(
    (payload: unknown) => {
      const line = readStreamLine(payload);
      if (line.kind === 'messages') {
        messageId.current = line.messageId;
        sessionId.current = line.sessionId;
        const base = lastShown.current ?? active.current ?? {};
        setActiveChat({ ...base, messages: [...(base.messages ?? []), ...line.messages] });
      } else if (line.kind === 'created') {
        messageId.current = line.messageId;
        sessionId.current = line.sessionId;
        const record: ChatRecord = { ...line.record, _id: line.record._id ?? line.sessionId, _source: { ...(line.record.payload as Record<string, unknown>) } };
        const chat = { ...record, messages: [record] };
        lastShown.current = chat;
        setActiveChat(chat);
      } else if (line.kind === 'chunk') {
        dealMsg(line.chunk);
      } else {
        armWatchdog();
        useChatState.getState().setCurChatEnd(true);
        console.error('parse error:', line.error);
      }
    },
    [armWatchdog, dealMsg, setActiveChat],
  );

  // Ready for a send: clean slots and state, listening to this send's event.
  const prepare = useCallback(
    (time: number, text: string) => {
      clearAllChunkData();
      useChatState.getState().setUploadAttachments([]);
      opts.current.changeInput?.('');
      useConnectStore.getState().setVisibleStartPage(false);
      setTimedOut(false);
      setQuestion(text);
      thinking.current = false;
      messageId.current = undefined;
      useChatState.getState().setCurChatEnd(false);
      stopListeners();
      sendSeq.current += 1;
      const clientId = `chat-stream-${opts.current.instance}-${time}`;
      listeners.current = [
        listenEvent<unknown>(clientId, ({ payload }) => readLine(payload)),
        listenEvent<unknown>('chat-create-error', ({ payload }) => console.error('chat-create-error', payload)),
      ];
      armWatchdog();
      return clientId;
    },
    [armWatchdog, clearAllChunkData, readLine, stopListeners],
  );

  const getChatHistory = useCallback(async () => {
    try {
      if (isCurrentServerUnavailable()) {
        setChats([]);
        return;
      }
      const reply = await namedCommand('chat_history', { serverId: serverId(), from: 0, size: 100, query: keyword });
      setChats(hitsOf(reply));
    } catch (error) {
      console.error('getChatHistory error:', error);
    }
  }, [keyword]);

  const refreshList = useCallback(() => {
    if (!opts.current.showChatHistory) return;
    if (opts.current.getChatHistoryChatPage) opts.current.getChatHistoryChatPage();
    else void getChatHistory();
  }, [getChatHistory]);

  // Runs the command of a send and finishes when it returns; a failure (already shown
  // by the command layer) also ends the send, so the next one works.
  const runSend = useCallback(
    async (call: () => Promise<unknown>) => {
      const seq = sendSeq.current;
      try {
        await call();
        if (seq === sendSeq.current) finish();
      } catch (error) {
        if (seq === sendSeq.current) finish(true);
        throw error;
      }
    },
    [finish],
  );

  const createNewChat = useCallback(
    async (params: SendParams) => {
      if (isEmptySend(params)) return;
      const time = Date.now();
      lastShown.current = undefined;
      const clientId = prepare(time, params.message ?? '');
      const queryParams = chatQueryParams(opts.current);
      const server = serverId();
      if (!server) {
        finish(true);
        return;
      }
      await runSend(() => namedCommand('chat_create', { serverId: server, message: params.message ?? '', attachments: params.attachments ?? [], queryParams, clientId }));
      refreshList();
    },
    [finish, prepare, refreshList, runSend],
  );

  const sendMessage = useCallback(
    async (session: ChatRecord | undefined, params: SendParams) => {
      if (!session?._id || isEmptySend(params)) return;
      const time = Date.now();
      const clientId = prepare(time, params.message ?? '');
      const queryParams = chatQueryParams(opts.current);
      const server = serverId();
      if (!server) {
        finish(true);
        return;
      }
      await runSend(() =>
        namedCommand('chat_chat', { serverId: server, sessionId: session._id, queryParams, message: params.message ?? '', attachments: params.attachments ?? [], clientId }),
      );
    },
    [finish, prepare, runSend],
  );

  const chatHistory = useCallback(
    async (session: ChatRecord | undefined, then?: (chat: ChatRecord) => void | Promise<void>) => {
      if (!session?._id) return;
      sessionId.current = session._id;
      const reply = await namedCommand('session_chat_history', { serverId: serverId(), sessionId: session._id, from: 0, size: 1000 });
      const messages = hitsOf(reply);
      if (!then) {
        const last = messages.at(-1)?._source?.assistant_id;
        const { assistantList, setCurrentAssistant } = useConnectStore.getState();
        const found = typeof last === 'string' ? assistantList.find((a) => a._id === last) : undefined;
        if (found) setCurrentAssistant(found);
      }
      const chat = { ...session, messages };
      setActiveChat(chat);
      lastShown.current = chat;
      useConnectStore.getState().setVisibleStartPage(false);
      if (then) await then(chat);
    },
    [setActiveChat],
  );

  const handleSendMessage = useCallback(
    async (session: ChatRecord | undefined, params: SendParams) => {
      if (!session?._id || isEmptySend(params)) return;
      await chatHistory(session, (reloaded) => sendMessage(reloaded, params));
    },
    [chatHistory, sendMessage],
  );

  const cancelChat = useCallback(
    async (session?: ChatRecord) => {
      finish(true);
      const server = serverId();
      if (!session?._id || !server) return;
      try {
        await namedCommand('cancel_session_chat', { serverId: server, sessionId: session._id, queryParams: { message_id: messageId.current } });
      } catch (error) {
        console.error('cancel_session_chat', error);
      }
    },
    [finish],
  );
  useEffect(() => {
    cancelRef.current = cancelChat;
  }, [cancelChat]);

  const chatClose = useCallback(async (session?: ChatRecord) => {
    const server = serverId();
    if (!session?._id || !server) return;
    try {
      await namedCommand('close_session_chat', { serverId: server, sessionId: session._id });
    } catch (error) {
      console.error('close_session_chat', error);
    }
  }, []);

  const openSessionChat = useCallback(async (session?: ChatRecord): Promise<ChatRecord | undefined> => {
    useConnectStore.getState().setVisibleStartPage(false);
    const server = serverId();
    if (!session?._id || !server) return undefined;
    return parsed<ChatRecord>(await namedCommand('open_session_chat', { serverId: server, sessionId: session._id }));
  }, []);

  const handleRename = useCallback(async (id: string, title: string) => {
    const server = serverId();
    if (server) await namedCommand('update_session_chat', { serverId: server, sessionId: id, title });
  }, []);

  const handleDelete = useCallback(async (id: string) => {
    const server = serverId();
    if (server) await namedCommand('delete_session_chat', server, id);
  }, []);

  // View operations.
  const init = useCallback(
    async (params: SendParams) => {
      try {
        if (useAppStore.getState().isDesktop && !useAuthStore.getState().isCurrentLogin) {
          useAppStore.getState().addError('Please login to continue chatting');
          return;
        }
        if (!useChatState.getState().curChatEnd) {
          useAppStore.getState().addError('Please wait for the current conversation to complete');
          return;
        }
        if (active.current?._id) await handleSendMessage(active.current, params);
        else await createNewChat(params);
      } catch (error) {
        console.error('Failed to initialize chat:', error);
      }
    },
    [createNewChat, handleSendMessage],
  );

  const clearChat = useCallback(() => {
    setTimedOut(false);
    void chatClose(active.current);
    stopListeners();
    stopWatchdog();
    setActiveChat(undefined);
    lastShown.current = undefined;
    clearAllChunkData();
    useChatState.getState().setCurChatEnd(true);
  }, [chatClose, clearAllChunkData, setActiveChat, stopListeners, stopWatchdog]);

  const onSelectChat = useCallback(
    async (session: ChatRecord) => {
      setTimedOut(false);
      clearAllChunkData();
      const previous = active.current;
      await cancelChat(previous);
      await chatClose(previous);
      try {
        const opened = await openSessionChat(session);
        // The selected session becomes the active one even when the server answers
        // with less than a full record.
        if (opened) await chatHistory({ ...session, ...opened, _id: opened._id ?? session._id });
      } catch (error) {
        console.error('onSelectChat', error);
      }
    },
    [cancelChat, chatClose, chatHistory, clearAllChunkData, openSessionChat],
  );

  // Listeners and the timer end with the view.
  useEffect(
    () => () => {
      stopListeners();
      stopWatchdog();
    },
    [stopListeners, stopWatchdog],
  );

  return {
    activeChat,
    setActiveChat,
    timedOut,
    question,
    loadingStep,
    chunks,
    chats,
    keyword,
    stopListeners,
    init,
    clearChat,
    onSelectChat,
    cancelChat,
    chatClose,
    chatHistory,
    createNewChat,
    sendMessage,
    handleSendMessage,
    openSessionChat,
    getChatHistory,
    handleSearch: setKeyword,
    handleRename,
    handleDelete,
  };
}

export type ChatSession = ReturnType<typeof useChatSession>;
