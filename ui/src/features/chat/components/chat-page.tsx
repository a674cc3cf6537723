import { PlaceholderPage } from '@/components/ui/placeholder-page';

export function ChatPage() {
  return <PlaceholderPage titleKey="assistant.chat.aiAssistant" />;
}
