import { useTranslation } from 'react-i18next';

import { Button } from '@/components/ui/button';
import { emitEvent } from '@/lib/events/emit';
import { useThemeStore } from '@/lib/stores/theme-store';

// Shown instead of the conversation while the current server wants a signed-in user:
// the button opens the settings window on its connection tab.
export function SignInPrompt() {
  const { t } = useTranslation();
  const isDark = useThemeStore((s) => s.isDark);
  const ink = isDark ? '#9ca3af' : '#6b7280';
  return (
    <div className="flex h-full flex-col items-center justify-center gap-3 p-6 text-center" data-testid="sign-in-prompt">
      <svg width="96" height="72" viewBox="0 0 96 72" fill="none" stroke={ink} strokeWidth="2" strokeLinecap="round" aria-hidden="true">
        <rect x="8" y="10" width="56" height="40" rx="8" fill={isDark ? '#1f2937' : '#f3f4f6'} />
        <path d="M20 24h32M20 34h20M22 50l-6 10 14-10" />
        <circle cx="70" cy="46" r="14" fill={isDark ? '#111827' : '#fff'} />
        <path d="M65 46h10M70 41v10" />
      </svg>
      <div className="text-lg font-medium">{t('assistant.chat.welcome')}</div>
      <div className="text-sm text-muted-foreground">{t('assistant.chat.connect_tip')}</div>
      <Button data-testid="sign-in-button" onClick={() => void emitEvent('open_settings', 'connect')}>
        {t('assistant.chat.connect')}
      </Button>
    </div>
  );
}
