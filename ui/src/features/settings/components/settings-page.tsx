import { PlaceholderPage } from '@/components/ui/placeholder-page';

export function SettingsPage() {
  return <PlaceholderPage titleKey="tray.settings" />;
}
