import { invoke } from '@/lib/bridge/bridge';

export interface BundleId {
  developer: string | null;
  extension_id: string;
  sub_extension_id: string | null;
}

// Runs an installed extension's own action.
export function openThirdPartyExtension(bundleId: BundleId): Promise<unknown> {
  return invoke('open_third_party_extension', { bundleId });
}
