import { invoke } from '@/lib/bridge/bridge';

// The services a view extension's page may ask for: category -> API names.
export function apis(): Promise<Record<string, string[]>> {
  return invoke<Record<string, string[]>>('apis');
}
