import { useTranslation } from 'react-i18next';

// Stand-in for a window whose interface is not built yet.
export function PlaceholderPage({ title }: { title: string }) {
  const { t } = useTranslation();
  return (
    <main className="flex h-screen flex-col items-center justify-center gap-1 p-4 text-gray-700">
      <h1 className="text-lg font-semibold">{title}</h1>
      <p className="text-sm">{t('placeholder.notYet')}</p>
    </main>
  );
}
