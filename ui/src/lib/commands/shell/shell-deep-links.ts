import { invoke } from '@/lib/bridge/bridge';

// The deep links the program was started with.
export function shellInitialDeepLinks(): Promise<string[]> {
  return invoke<string[]>('shell_initial_deep_links');
}
