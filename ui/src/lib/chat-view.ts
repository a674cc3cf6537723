import { lazy, type ComponentType, type Ref } from 'react';

// The chat view as the launcher mounts it. Features do not import each other: the app
// layer names the chat view's module here, and the launcher loads it on demand, so the
// chat (markdown, mathematics, highlighting) stays out of the launcher's first paint.

export interface ChatViewHandle {
  init: (params: { message?: string; attachments?: string[] }) => Promise<void>;
  cancelChat: () => Promise<void>;
  clearChat: () => void;
  onSelectChat: (session: { _id?: string; [field: string]: unknown }) => Promise<void>;
}

export interface ChatViewProps {
  instanceId?: string;
  showChatHistory?: boolean;
  changeInput?: (value: string) => void;
  isSearchActive?: boolean;
  isDeepThinkActive?: boolean;
  isMCPActive?: boolean;
  setIsSidebarOpen?: (open: boolean) => void;
  isSidebarOpen?: boolean;
  assistantIDs?: string[];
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
