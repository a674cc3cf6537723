import { persistedStore, settersFor, type Setters } from './persisted';

export interface Upload {
  attachmentId?: string;
  uploading?: boolean;
  [field: string]: unknown;
}

// Chat view state; nothing is persisted (its key holds an empty state).
const kFields = {
  curChatEnd: true,
  stopChat: false,
  connected: false,
  messages: '',
  uploadAttachments: [] as Upload[],
  synthesizeItem: undefined as unknown,
  hasActiveChat: undefined as boolean | undefined,
};
type Fields = typeof kFields;
export interface ChatState extends Fields, Omit<Setters<Fields>, 'setMessages'> {
  setMessages: (next: string | ((previous: string) => string)) => void;
}

export const useChatState = persistedStore<ChatState>(
  'chat-state',
  (set) => ({
    ...kFields,
    ...settersFor(kFields, set),
    setMessages: (next) =>
      set((s) => ({ messages: typeof next === 'function' ? next(s.messages) : next })),
  }),
  [],
);
