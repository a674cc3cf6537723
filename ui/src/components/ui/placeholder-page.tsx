import { useTranslation } from 'react-i18next';

// Stand-in for a window whose interface is not built yet: its name only.
export function PlaceholderPage({ titleKey }: { titleKey: string }) {
  const { t } = useTranslation();
  return (
    <main className="flex h-screen flex-col items-center justify-center gap-1 p-4">
      <h1 className="text-lg font-semibold">{t(titleKey)}</h1>
    </main>
  );
}
