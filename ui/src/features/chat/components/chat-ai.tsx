import type { ChatRecord } from './frame/types';

// The chat view's properties, shared by the launcher's chat mode and the chat window.
export interface ChatAIProps {
  instanceId?: string;
  isChatPage?: boolean;
  showChatHistory?: boolean;
  activeChatProp?: ChatRecord;
  changeInput?: (value: string) => void;
  isSearchActive?: boolean;
  isDeepThinkActive?: boolean;
  isMCPActive?: boolean;
  setIsSidebarOpen?: (open: boolean) => void;
  isSidebarOpen?: boolean;
  clearChatPage?: () => void;
  getChatHistoryChatPage?: () => void;
  assistantIDs?: string[];
}

// What a hosting page calls on the view.
export interface ChatAIHandle {
  init: (params: { message?: string; attachments?: string[] }) => Promise<void>;
  cancelChat: () => Promise<void>;
  clearChat: () => void;
  onSelectChat: (session: ChatRecord) => Promise<void>;
}

// Stand-in until the conversation view is built.
export function ChatAI(props: ChatAIProps & { ref?: React.Ref<ChatAIHandle> }) {
  void props;
  return null;
}
