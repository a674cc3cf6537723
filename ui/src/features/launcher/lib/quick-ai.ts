import { useAppStore } from '@/lib/stores/app-store';
import { useExtensionsStore } from '@/lib/stores/extensions-store';
import { useSearchStore } from '@/lib/stores/search-store';

export const kQuickAiClientId = 'quick-ai-access-client-id';

export interface QuickAssistant {
  id?: string;
  _id?: string;
  name?: string;
  icon?: string;
  querySource?: { id?: string };
  [field: string]: unknown;
}

// The assistant Quick AI Access asks: the assistant hit entered, else the configured
// one; none while the feature is switched off.
export function quickAiAssistant(): QuickAssistant | undefined {
  const { disabledExtensions, quickAiAccessAssistant } = useExtensionsStore.getState();
  if (!useAppStore.getState().isDesktop || disabledExtensions.includes('QuickAIAccess')) return undefined;
  return useSearchStore.getState().selectedAssistant ?? quickAiAccessAssistant;
}

// Starts (or continues) Quick AI Access with the input's text. Entering an assistant
// hit opens the page without a question; a text typed there then asks it.
export function startQuickAiAccess(input: string, changeInput: (text: string) => void): boolean {
  if (!quickAiAssistant()) return false;
  const text = input.trim();
  if (!text) return false;
  const s = useSearchStore.getState();
  const question = !s.goAskAi && s.selectedAssistant ? '' : text;
  changeInput('');
  s.setAskAiMessage(question);
  s.setGoAskAi(true);
  return true;
}

// The "Ask" of the hint: in Chinese "问", with a space before a name in Latin letters.
export function askVerb(language: string, name: string): string {
  if (language !== 'zh') return 'Ask';
  return /^[A-Za-z]/.test(name) ? '问 ' : '问';
}
