import { invoke } from '@/lib/bridge/bridge';

// Whether the system starts the program at login.
export function autostartIsEnabled(): Promise<boolean> {
  return invoke<boolean>('shell_autostart_is_enabled');
}
