import { invoke, listen } from '@/lib/bridge/bridge';
import type { CommandArgs, EventHandler, Unlisten } from '@/lib/bridge/protocol';
import { shellLog } from '@/lib/commands/system/shell-log';
import { invokeCommand } from '@/lib/invoke-command';

// The interface's single way to the core and the shell. This first cut carries the
// straight and gated command calls, core events and the core log; window, dialog,
// screenshot and updater operations join it as their screens are built.
export const platformAdapter = {
  isDesktop: true,

  // The core command, straight: no sign-in gate, no toast; callers handle failures.
  invokeBackend<T = unknown>(name: string, args: CommandArgs = {}): Promise<T> {
    return invoke<T>(name, args);
  },

  invokeCommand,

  listenEvent<P = unknown>(name: string, handler: EventHandler<P>): Promise<Unlisten> {
    return Promise.resolve(listen<P>(name, handler));
  },

  // Writes the message into the core log at error level.
  error(message: string): Promise<void> {
    return shellLog('error', message).then(() => undefined);
  },
};

export type PlatformAdapter = typeof platformAdapter;
