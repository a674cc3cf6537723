import { invoke } from '@/lib/bridge/bridge';

export type LogLevel = 'error' | 'warn' | 'info' | 'debug' | 'trace';

// Writes one line into the core's log under the interface's own target.
export function shellLog(level: LogLevel, message: string): Promise<null> {
  return invoke<null>('shell_log', { level, message });
}
