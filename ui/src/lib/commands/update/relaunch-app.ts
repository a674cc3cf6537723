import { invoke } from '@/lib/bridge/bridge';

// Ends the program and starts it again (the newly installed version after an update).
export function relaunchApp(): Promise<unknown> {
  return invoke('relaunch_app');
}
