import { invoke } from '@/lib/bridge/bridge';

export interface AskAiRequest {
  message: string;
  serverId: string;
  assistantId: string;
  // The event the answer's lines arrive on.
  clientId: string;
}

// Asks an assistant one question; the answer streams on the `clientId` event.
export function askAi(request: AskAiRequest): Promise<unknown> {
  return invoke('ask_ai', { ...request });
}
