import { Suspense, useCallback, useEffect, useMemo, useReducer, useRef, useState } from 'react';

import { useFitWindow, useHideOnBlur } from '@/features/launcher/hooks/use-window-behaviour';
import { enterSelectedHit } from '@/features/launcher/lib/enter-selected-hit';
import { launcherBackground } from '@/features/launcher/lib/backgrounds';
import { modeReducer, initialMode } from '@/features/launcher/lib/mode-state';
import { LazyChatView, type ChatViewHandle } from '@/lib/chat-view';
import { kMainWidth } from '@/lib/config';
import { listenEvent } from '@/lib/events/emit';
import { anyAttachmentUploading } from '@/lib/helpers/attachments';
import { showFooter } from '@/lib/helpers/navigation';
import { isLinux } from '@/lib/helpers/platform';
import { namedCommand } from '@/lib/named-commands';
import { platformAdapter } from '@/lib/platform-adapter';
import { useAppStore } from '@/lib/stores/app-store';
import { useAppearanceStore } from '@/lib/stores/appearance-store';
import { useChatState } from '@/lib/stores/chat-state';
import { useConnectStore } from '@/lib/stores/connect-store';
import { useSearchStore } from '@/lib/stores/search-store';
import { useStartupStore } from '@/lib/stores/startup-store';
import { useThemeStore } from '@/lib/stores/theme-store';

import { ActionMenu } from './action-menu';
import { InputBox, type ChatTools } from './input-box';
import { SearchFooter } from './search-footer';
import { SearchPanel } from './search-panel';

const kModules = ['search', 'chat'] as const;

// The launcher's body: the input box with the search area under it (or the chat area
// above it in chat mode), the footer and the action menu.
export function SearchChatContainer() {
  const [mode, dispatch] = useReducer(modeReducer, undefined, () =>
    initialMode(useStartupStore.getState().defaultStartupWindow === 'chatMode', useConnectStore.getState().currentAssistant),
  );
  const [collapsed, setCollapsed] = useState(false);
  const [narrow, setNarrow] = useState(() => window.innerWidth < kMainWidth);
  const blurred = useAppStore((s) => s.blurred);
  const isDark = useThemeStore((s) => s.isDark);
  const normalOpacity = useAppearanceStore((s) => s.normalOpacity);
  const blurOpacity = useAppearanceStore((s) => s.blurOpacity);
  const footer = useSearchStore((s) => showFooter(s));
  const currentAssistant = useConnectStore((s) => s.currentAssistant);
  const curChatEnd = useChatState((s) => s.curChatEnd);
  const chatView = useRef<ChatViewHandle>(null);
  const [isSidebarOpen, setIsSidebarOpen] = useState(false);

  const changeInput = useCallback((text: string) => dispatch({ type: 'SET_INPUT', payload: text }), []);
  const changeMode = useCallback((chat: boolean) => dispatch({ type: 'SET_CHAT_MODE', payload: chat }), []);
  const onSend = useCallback(
    (record: { message?: string; attachments?: string[] }) => {
      if (anyAttachmentUploading(useChatState.getState().uploadAttachments)) return;
      dispatch({ type: 'SET_INPUT', payload: record.message ?? '' });
      if (!mode.isChatMode) return;
      useChatState.getState().setHasActiveChat(true);
      void chatView.current?.init(record);
    },
    [mode.isChatMode],
  );

  const tools = useMemo<ChatTools>(
    () => ({
      isSearchActive: mode.isSearchActive,
      isDeepThinkActive: mode.isDeepThinkActive,
      isMCPActive: mode.isMCPActive,
      toggleSearch: () => dispatch({ type: 'TOGGLE_SEARCH_ACTIVE' }),
      toggleDeepThink: () => dispatch({ type: 'TOGGLE_DEEP_THINK_ACTIVE' }),
      toggleMCP: () => dispatch({ type: 'TOGGLE_MCP_ACTIVE' }),
      disabled: mode.isTyping,
      disabledChange: () => void chatView.current?.cancelChat(),
    }),
    [mode.isSearchActive, mode.isDeepThinkActive, mode.isMCPActive, mode.isTyping],
  );

  useEffect(() => {
    changeMode(useStartupStore.getState().defaultStartupWindow === 'chatMode');
    // The core refreshes its connector caches; the reply is not used.
    namedCommand('get_app_search_source').catch(() => {});
  }, [changeMode]);

  useEffect(() => dispatch({ type: 'ASSISTANT_CHANGED', payload: currentAssistant }), [currentAssistant]);
  useEffect(() => dispatch({ type: 'SET_TYPING', payload: !curChatEnd }), [curChatEnd]);

  useEffect(() => {
    const onResize = () => setNarrow(window.innerWidth < kMainWidth);
    window.addEventListener('resize', onResize);
    return () => window.removeEventListener('resize', onResize);
  }, []);

  // Events of the selection toolbar.
  useEffect(() => {
    const stopAsk = listenEvent<unknown>('selection-ask-ai', ({ payload }) => {
      const text = typeof payload === 'string' ? payload : textOf((payload as { text?: unknown } | null)?.text);
      changeMode(true);
      changeInput(text);
      platformAdapter.showWindow().catch(() => {});
    });
    const stopAction = listenEvent<{ action?: string; text?: string; assistantId?: string; serverId?: string }>('selection-action', ({ payload }) => {
      const text = String(payload?.text ?? '');
      const search = useSearchStore.getState();
      if (payload?.action === 'search') {
        changeMode(false);
        changeInput(text);
        search.setSearchValue(text);
      } else if (payload?.action === 'chat') {
        changeMode(true);
        changeInput(text);
        if (payload.serverId) search.setTargetServerId(payload.serverId);
        const assistant = useConnectStore.getState().assistantList.find((a) => a._source?.id === payload.assistantId);
        if (assistant?._id) search.setTargetAssistantId(assistant._id);
      }
    });
    return () => {
      stopAsk();
      stopAction();
    };
  }, [changeInput, changeMode]);

  // Tab enters the selected hit.
  useEffect(() => {
    const onKeyDown = (e: KeyboardEvent) => {
      if (e.key !== 'Tab') return;
      e.preventDefault();
      enterSelectedHit(mode.isChatMode, mode.input, () => changeInput(''));
    };
    window.addEventListener('keydown', onKeyDown);
    return () => window.removeEventListener('keydown', onKeyDown);
  }, [mode.isChatMode, mode.input, changeInput]);

  useFitWindow(mode.input, mode.isChatMode, setCollapsed);
  useHideOnBlur();

  // A click never leaves the keyboard without its input: only fields take the focus.
  const keepFocus = (e: React.MouseEvent) => {
    const target = e.target as HTMLElement;
    if (target.closest('input, textarea, select, [contenteditable="true"]')) return;
    e.preventDefault();
  };

  const line = collapsed ? '' : mode.isTransitioned ? 'border-t border-border' : 'border-b border-border';
  return (
    <div
      data-testid="search-chat-container"
      data-mode={mode.isChatMode ? 'chat' : 'search'}
      onMouseDown={keepFocus}
      style={{ opacity: (blurred ? blurOpacity : normalOpacity) / 100, ...launcherBackground(mode.isTransitioned, isDark), backgroundSize: '100% auto', backgroundRepeat: 'no-repeat' }}
      className={`relative flex h-screen flex-col overflow-hidden rounded-xl bg-background text-foreground ${isLinux() ? 'border border-border' : ''}`}
    >
      {mode.isTransitioned && (
        <div data-testid="chat-area" className="flex min-h-0 flex-1">
          <Suspense fallback={null}>
            <LazyChatView
              ref={chatView}
              instanceId="search-chat"
              showChatHistory
              changeInput={changeInput}
              isSearchActive={mode.isSearchActive}
              isDeepThinkActive={mode.isDeepThinkActive}
              isMCPActive={mode.isMCPActive}
              isSidebarOpen={isSidebarOpen}
              setIsSidebarOpen={setIsSidebarOpen}
              getFileUrl={(path) => platformAdapter.convertFileSrc(path)}
            />
          </Suspense>
        </div>
      )}
      <div className={`shrink-0 ${line}`}>
        <InputBox
          isChatMode={mode.isChatMode}
          inputValue={mode.input}
          changeInput={changeInput}
          changeMode={changeMode}
          onSend={onSend}
          hasModules={kModules}
          tools={tools}
        />
      </div>
      {!mode.isTransitioned && (
        <div className="relative flex min-h-0 flex-1 flex-col">
          <div className="min-h-0 flex-1">
            <SearchPanel input={mode.input} isChatMode={mode.isChatMode} narrow={narrow} changeInput={changeInput} changeMode={changeMode} />
          </div>
          {footer && <SearchFooter narrow={narrow} />}
          <ActionMenu onClosed={focusInput} />
        </div>
      )}
    </div>
  );
}

function textOf(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

function focusInput() {
  document.querySelector<HTMLTextAreaElement>('.auto-resize-textarea')?.focus();
}
