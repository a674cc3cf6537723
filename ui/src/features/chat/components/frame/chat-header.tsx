import { useTranslation } from 'react-i18next';

import { ShortcutHint } from '@/components/ui/shortcut-hint';
import { SpriteIcon } from '@/components/ui/sprite-icon';
import { useAppStore } from '@/lib/stores/app-store';
import { useShortcutsStore } from '@/lib/stores/shortcuts-store';

import { AssistantPicker } from './assistant-picker';
import { PinButton } from './pin-button';
import { ServerPicker } from './server-picker';
import type { ChatHeaderProps, ChatRecord } from './types';

// What the header names a chat by: its title, else its first message, else its id.
export function chatHeading(chat: ChatRecord | undefined): string {
  const source = chat?._source;
  for (const value of [source?.title, source?.message]) {
    if (typeof value === 'string' && value !== '') return value;
  }
  return chat?._id ?? '';
}

// The chat view's top bar: history, assistant and new chat on the left, the chat's
// title in the middle, pin, server and the chat window on the right.
export function ChatHeader({ clearChat, openChatWindow, toggleSidebar, isSidebarOpen, activeChat, isChatPage, showChatHistory = true, assistantIDs, reloadChatHistory }: ChatHeaderProps) {
  const { t } = useTranslation();
  const isDesktop = useAppStore((s) => s.isDesktop);
  const keys = useShortcutsStore();
  const toggleHistory = () => {
    if (!isSidebarOpen) reloadChatHistory();
    toggleSidebar();
  };
  return (
    <div className="relative flex h-12 shrink-0 items-center justify-between gap-2 border-b border-border px-3" data-testid="chat-header">
      <div className="flex items-center gap-1">
        {showChatHistory && (
          <ShortcutHint shortcut={keys.historicalRecords} onKeyPress={toggleHistory}>
            <button type="button" data-testid="history-toggle" aria-pressed={isSidebarOpen} aria-label="history" onClick={toggleHistory} className="flex h-8 w-8 items-center justify-center rounded-md hover:bg-accent">
              <SpriteIcon name="font_list" className="h-4 w-4" />
            </button>
          </ShortcutHint>
        )}
        <AssistantPicker {...(assistantIDs ? { assistantIDs } : {})} />
        {showChatHistory && (
          <ShortcutHint shortcut={keys.newSession} onKeyPress={clearChat}>
            <button type="button" data-testid="new-chat" aria-label="new chat" onClick={clearChat} className="flex h-8 w-8 items-center justify-center rounded-md hover:bg-accent">
              <span className="text-lg leading-none">+</span>
            </button>
          </ShortcutHint>
        )}
      </div>
      <div className="absolute left-1/2 -translate-x-1/2 truncate text-sm font-medium" style={{ maxWidth: 'calc(100% - 200px)' }} data-testid="chat-title">
        {chatHeading(activeChat)}
      </div>
      {isDesktop && (
        <div className="flex items-center gap-1">
          <PinButton />
          <ServerPicker clearChat={clearChat} />
          {!isChatPage && (
            <ShortcutHint shortcut={keys.external} onKeyPress={openChatWindow}>
              <button type="button" data-testid="open-chat-window" aria-label={t('assistant.chat.aiAssistant')} onClick={openChatWindow} className="flex h-8 w-8 items-center justify-center rounded-md hover:bg-accent">
                <SpriteIcon name="font_open" className="h-4 w-4" />
              </button>
            </ShortcutHint>
          )}
        </div>
      )}
    </div>
  );
}
