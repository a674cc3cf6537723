import type { ReactNode } from 'react';

import type { ChatRecord } from '@/lib/chat-view';

// Records the chat frame reads: the server's sessions and messages, as the hosting pages
// hand them over too.
export type { ChatRecord };

// The chat view's header: history toggle, assistant picker, new chat, title, pin, server
// picker and the button that opens the chat window.
export interface ChatHeaderProps {
  clearChat: () => void;
  openChatWindow: () => void;
  toggleSidebar: () => void;
  isSidebarOpen: boolean;
  activeChat?: ChatRecord;
  isChatPage: boolean;
  showChatHistory?: boolean;
  assistantIDs?: string[];
  // Opening the sidebar reloads the session list.
  reloadChatHistory: () => void;
}

// The list of the user's sessions on the current server.
export interface HistoryPanelProps {
  historyPanelId?: string;
  chats: ChatRecord[];
  active?: ChatRecord;
  onSearch: (keyword: string) => void;
  onRefresh: () => void;
  onSelect: (session: ChatRecord) => void;
  onRename: (id: string, title: string) => void | Promise<void>;
  onRemove: (id: string) => void | Promise<void>;
  // Main window only: closes the sidebar.
  onClose?: () => void;
}

export interface StartPageProps {
  assistantIDs?: string[];
}

export interface SuggestedQuestionsProps {
  send: (text: string) => void;
}

export interface FrameSlot {
  children?: ReactNode;
}
