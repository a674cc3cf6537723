import type { Assistant } from '@/lib/stores/connect-store';

export interface ModeState {
  isChatMode: boolean;
  input: string;
  isTransitioned: boolean;
  isSearchActive: boolean;
  isDeepThinkActive: boolean;
  isMCPActive: boolean;
  isTyping: boolean;
  isLoading: boolean;
}

export type ModeAction =
  | { type: 'SET_CHAT_MODE'; payload: boolean }
  | { type: 'SET_INPUT'; payload: string }
  | { type: 'TOGGLE_SEARCH_ACTIVE' | 'TOGGLE_DEEP_THINK_ACTIVE' | 'TOGGLE_MCP_ACTIVE' }
  | { type: 'SET_SEARCH_ACTIVE' | 'SET_DEEP_THINK_ACTIVE' | 'SET_MCP_ACTIVE' | 'SET_TYPING' | 'SET_LOADING'; payload: boolean }
  | { type: 'ASSISTANT_CHANGED'; payload: Assistant | null }
  | { type: string; payload?: unknown };

function assistantFlags(assistant: Assistant | null | undefined) {
  const source = (assistant?._source ?? {}) as {
    type?: string;
    datasource?: { enabled_by_default?: boolean };
    mcp_servers?: { enabled_by_default?: boolean };
  };
  return {
    isSearchActive: source.datasource?.enabled_by_default === true,
    isDeepThinkActive: source.type === 'deep_think',
    isMCPActive: source.mcp_servers?.enabled_by_default === true,
  };
}

export function initialMode(chat: boolean, assistant: Assistant | null | undefined): ModeState {
  return { isChatMode: chat, input: '', isTransitioned: chat, ...assistantFlags(assistant), isTyping: false, isLoading: false };
}

// The container's mode state; an unknown action changes nothing.
export function modeReducer(state: ModeState, action: ModeAction): ModeState {
  const p = (action as { payload?: unknown }).payload;
  switch (action.type) {
    case 'SET_CHAT_MODE':
      return { ...state, isChatMode: Boolean(p), isTransitioned: Boolean(p) };
    case 'SET_INPUT':
      return state.input === p ? state : { ...state, input: typeof p === 'string' ? p : '' };
    case 'TOGGLE_SEARCH_ACTIVE':
      return { ...state, isSearchActive: !state.isSearchActive };
    case 'SET_SEARCH_ACTIVE':
      return { ...state, isSearchActive: Boolean(p) };
    case 'TOGGLE_DEEP_THINK_ACTIVE':
      return { ...state, isDeepThinkActive: !state.isDeepThinkActive };
    case 'SET_DEEP_THINK_ACTIVE':
      return { ...state, isDeepThinkActive: Boolean(p) };
    case 'TOGGLE_MCP_ACTIVE':
      return { ...state, isMCPActive: !state.isMCPActive };
    case 'SET_MCP_ACTIVE':
      return { ...state, isMCPActive: Boolean(p) };
    case 'SET_TYPING':
      return { ...state, isTyping: Boolean(p) };
    case 'SET_LOADING':
      return { ...state, isLoading: Boolean(p) };
    case 'ASSISTANT_CHANGED':
      return { ...state, ...assistantFlags(p as Assistant | null) };
    default:
      return state;
  }
}
