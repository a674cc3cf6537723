import { invoke } from '@/lib/bridge/bridge';

// The `vimo:` links the program was started with; later links arrive as the event
// "deep-link" (a list of links).
export function deepLinkStartLinks(): Promise<string[]> {
  return invoke<string[]>('shell_deep_link_start_links');
}
