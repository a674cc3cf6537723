import { invoke } from '@/lib/bridge/bridge';

// Puts `text` on the desktop's clipboard (the calculator card's copy goes through here:
// the web view's own clipboard needs a user gesture and a secure page).
export function clipboardWriteText(text: string): Promise<null> {
  return invoke<null>('shell_clipboard_write_text', { text });
}
