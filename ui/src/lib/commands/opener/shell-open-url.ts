import { invoke } from '@/lib/bridge/bridge';

// Opens an address in the default browser.
export function shellOpenUrl(url: string): Promise<unknown> {
  return invoke('shell_open_url', { url });
}
