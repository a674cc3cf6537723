import { invoke } from '@/lib/bridge/bridge';

// Ends the program with the exit code (0 by default).
export function shellProcessExit(code = 0): Promise<unknown> {
  return invoke('shell_process_exit', { code });
}
