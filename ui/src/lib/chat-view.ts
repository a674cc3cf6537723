import { lazy, type ComponentType, type Ref } from 'react';

// The chat view as the launcher mounts it. Features do not import each other: the app
// layer names the chat view's module here, and the launcher loads it on demand, so the
// chat (markdown, mathematics, highlighting) stays out of the launcher's first paint.

// A chat session or message as the server sends it, read loosely.
export interface ChatRecord {
  _id?: string;
  _source?: Record<string, unknown> & {
    id?: string;
    title?: string;
    message?: string;
    created?: string;
  };
  messages?: ChatRecord[];
  [field: string]: unknown;
}

// What a hosting page calls on the view.
export interface ChatViewHandle {
  init: (params: { message?: string; attachments?: string[] }) => Promise<void>;
  cancelChat: () => Promise<void>;
  clearChat: () => void;
  onSelectChat: (session: ChatRecord) => Promise<void>;
}

// The view's properties, shared by the launcher's chat mode and the chat window.
export interface ChatViewProps {
  instanceId?: string;
  // The stand-alone chat window, which hands over its session and its list's hooks.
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
  // Converts a local file's path into an address the page can load.
  getFileUrl?: (path: string) => string;
  ref?: Ref<ChatViewHandle>;
}

type Loader = () => Promise<ComponentType<ChatViewProps>>;

let loader: Loader | undefined;

export function provideChatView(load: Loader): void {
  loader = load;
}

// The chat view, loaded the first time it is rendered. REQUIRES: `provideChatView` ran.
export const LazyChatView = lazy(async () => {
  if (!loader) throw new Error('no chat view was provided');
  return { default: await loader() };
});
