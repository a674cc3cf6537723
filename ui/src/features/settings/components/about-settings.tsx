import { useTranslation } from 'react-i18next';

import { SpriteIcon } from '@/components/ui/sprite-icon';
import { kAppVersionText, kProductLinks } from '@/lib/config';
import { openInBrowser } from '@/lib/helpers/open-search-item';
import { platformAdapter } from '@/lib/platform-adapter';
import { useThemeStore } from '@/lib/stores/theme-store';

// The About tab: the version and the links to the product's pages and the log folder.
export function AboutSettings() {
  const { t } = useTranslation();
  const isDark = useThemeStore((s) => s.isDark);
  const rows: [string, string, () => void][] = [
    ['font_list', t('settings.about.labels.changelog'), () => void openInBrowser(kProductLinks.changelog)],
    ['font_file', t('settings.about.labels.docs'), () => void openInBrowser(kProductLinks.docs)],
    ['font_link', 'GitHub', () => void openInBrowser(kProductLinks.source)],
    ['font_open', t('settings.about.labels.officialWebsite'), () => void openInBrowser(kProductLinks.website)],
    ['font_warning', t('settings.about.labels.submitFeedback'), () => void openInBrowser(kProductLinks.issues)],
    ['font_folder', t('settings.about.labels.runningLog'), () => void platformAdapter.openLogDir().catch((error: unknown) => console.error('open log dir', error))],
  ];
  return (
    <section className="flex gap-10 py-6" data-testid="about-settings">
      <div className="flex flex-1 flex-col items-center justify-center gap-3 text-center">
        <div className={`flex items-center gap-2 text-3xl font-bold ${isDark ? 'text-white' : 'text-gray-900'}`} data-testid="about-logo">
          <img src="/icon.ico" alt="" className="h-10 w-10" />
          Vimo
        </div>
        <p className="text-sm text-muted-foreground">{t('settings.about.slogan')}</p>
        <p className="text-xs text-muted-foreground">{t('settings.about.version', { version: kAppVersionText })}</p>
        <p className="text-xs text-muted-foreground">{t('settings.about.copyright', { year: new Date().getFullYear() })}</p>
      </div>
      <ul className="flex flex-1 flex-col gap-2">
        {rows.map(([icon, label, act]) => (
          <li key={label} className="flex items-center justify-between rounded-md border border-border px-3 py-2">
            <button type="button" className="flex items-center gap-2 text-sm" onClick={act}>
              <SpriteIcon name={icon} className="h-4 w-4" />
              {label}
            </button>
            <button type="button" aria-label={label} onClick={act}>
              <SpriteIcon name="font_arrow-right" className="h-4 w-4" />
            </button>
          </li>
        ))}
      </ul>
    </section>
  );
}
