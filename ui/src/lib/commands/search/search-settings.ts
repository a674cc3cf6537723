import { invoke } from '@/lib/bridge/bridge';

// The search settings the core keeps: self-signed certificates of added servers, and the
// weight of local results (0.5, 1 or 2).

export function getAllowSelfSignature(): Promise<boolean> {
  return invoke<boolean>('get_allow_self_signature');
}

export function setAllowSelfSignature(value: boolean): Promise<unknown> {
  return invoke('set_allow_self_signature', { value });
}

export function getLocalQuerySourceWeight(): Promise<number> {
  return invoke<number>('get_local_query_source_weight');
}

export function setLocalQuerySourceWeight(value: number): Promise<unknown> {
  return invoke('set_local_query_source_weight', { value });
}
