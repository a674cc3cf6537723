import { invoke } from '@/lib/bridge/bridge';

// The names of the commands this build of the core does not do yet.
export function pendingCommands(): Promise<string[]> {
  return invoke<string[]>('pending_commands');
}
