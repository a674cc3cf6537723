import { invoke } from '@/lib/bridge/bridge';
import type { Language } from '@/lib/stores/app-store';

// Asks the core to finish its start-up in the given interface language. Only the
// first completed call of the process does the work; later calls return at once.
export function backendSetup(appLang: Language): Promise<unknown> {
  return invoke('backend_setup', { appLang });
}
