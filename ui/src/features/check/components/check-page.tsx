import { PlaceholderPage } from '@/components/ui/placeholder-page';

export function CheckPage() {
  return <PlaceholderPage titleKey="update.title" />;
}
