import type { ChatHeaderProps } from './types';

// Stand-in until the chat frame is built.
export function ChatHeader(props: ChatHeaderProps) {
  void props;
  return null;
}
