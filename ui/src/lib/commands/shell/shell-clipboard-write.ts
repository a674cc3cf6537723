import { invoke } from '@/lib/bridge/bridge';

// Writes text to the system clipboard through the shell.
export function shellClipboardWrite(text: string): Promise<unknown> {
  return invoke('shell_clipboard_write', { text });
}
