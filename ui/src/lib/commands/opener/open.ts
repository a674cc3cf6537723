import { invoke } from '@/lib/bridge/bridge';

// Performs a hit's action: launch an application, open a document, run a command.
export function openHit(onOpened: unknown): Promise<unknown> {
  return invoke('open', { onOpened, extraArgs: null });
}
