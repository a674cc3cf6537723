import { invoke } from '@/lib/bridge/bridge';

export interface SynthesizeRequest {
  clientId: string;
  serverId: string;
  content: string;
  voice: string;
}

// Speech for a text; the audio arrives in byte chunks on the `clientId` event, and the
// call returns when the core has sent all of it.
export function synthesize(request: SynthesizeRequest): Promise<unknown> {
  return invoke('synthesize', { ...request });
}
