import chatDark from '@/features/launcher/assets/chat-dark.svg';
import chatLight from '@/features/launcher/assets/chat-light.svg';
import searchDark from '@/features/launcher/assets/search-dark.svg';
import searchLight from '@/features/launcher/assets/search-light.svg';

// The launcher's background picture: the chat one anchored at the bottom in chat mode,
// the search one at the top otherwise, each in the theme's variant.
export function launcherBackground(chat: boolean, dark: boolean): { backgroundImage: string; backgroundPosition: string } {
  const picture = chat ? (dark ? chatDark : chatLight) : dark ? searchDark : searchLight;
  return { backgroundImage: `url("${picture}")`, backgroundPosition: chat ? 'center bottom' : 'center top' };
}
