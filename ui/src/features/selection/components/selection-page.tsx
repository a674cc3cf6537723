import { PlaceholderPage } from '@/components/ui/placeholder-page';

export function SelectionPage() {
  return <PlaceholderPage titleKey="selection.title" />;
}
