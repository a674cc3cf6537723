import { invoke } from '@/lib/bridge/bridge';

// Tells the core the interface language ("en" or "zh"); servers get it with every request.
export function updateAppLang(lang: string): Promise<unknown> {
  return invoke('update_app_lang', { lang });
}
