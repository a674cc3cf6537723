import { lazy, type ComponentType } from 'react';

// The launcher's pieces that the stand-alone chat window shows too: the input box (fixed
// in chat mode) and the speech bar that reads a reply aloud. Features do not import each
// other: the app layer names their modules here, and the chat window loads them on demand.

export interface ChatInputTools {
  isSearchActive: boolean;
  isDeepThinkActive: boolean;
  isMCPActive: boolean;
  toggleSearch: () => void;
  toggleDeepThink: () => void;
  toggleMCP: () => void;
  // A reply is being written: sending waits.
  disabled: boolean;
  // Stops the running reply.
  disabledChange: () => void;
}

export interface ChatInputBoxProps {
  isChatMode: boolean;
  inputValue: string;
  changeInput: (text: string) => void;
  changeMode: (chat: boolean) => void;
  onSend: (message: { message: string; attachments?: string[] }) => void;
  hasModules: readonly string[];
  tools?: ChatInputTools;
  chatPlaceholder?: string;
  isChatPage?: boolean;
}

export interface ChatWindowParts {
  InputBox: ComponentType<ChatInputBoxProps>;
  SpeechPlaybackBar: ComponentType;
}

type Loader = () => Promise<ChatWindowParts>;

let loader: Loader | undefined;
let loaded: Promise<ChatWindowParts> | undefined;

export function provideChatWindowParts(load: Loader): void {
  loader = load;
  loaded = undefined;
}

// One load for both pieces. REQUIRES: `provideChatWindowParts` ran.
function parts(): Promise<ChatWindowParts> {
  if (!loader) return Promise.reject(new Error('no chat window parts were provided'));
  loaded ??= loader();
  return loaded;
}

export const LazyChatInputBox = lazy(async () => ({ default: (await parts()).InputBox }));
export const LazySpeechPlaybackBar = lazy(async () => ({ default: (await parts()).SpeechPlaybackBar }));
