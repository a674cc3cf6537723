import { useTranslation } from 'react-i18next';

import { KeyBadge } from '@/components/ui/key-badge';
import { SpriteIcon } from '@/components/ui/sprite-icon';
import { modifierSymbol } from '@/lib/helpers/keys';
import { useShortcutsStore } from '@/lib/stores/shortcuts-store';

// What an empty search shows: a picture and, on a wide window, how to ask the AI.
export function StartPage({ narrow }: { narrow: boolean }) {
  const { t } = useTranslation();
  const modifierKey = useShortcutsStore((s) => s.modifierKey);
  const modeSwitch = useShortcutsStore((s) => s.modeSwitch);
  return (
    <div data-testid="start-page" className="flex h-full flex-col items-center justify-center gap-3 text-muted-foreground">
      <SpriteIcon name="font_empty" className="h-16 w-16 opacity-60" />
      {!narrow && (
        <p className="flex items-center gap-1.5 text-sm">
          {t('search.main.askVimo')}
          <KeyBadge>{modifierSymbol(modifierKey)}</KeyBadge>
          <KeyBadge>{modeSwitch}</KeyBadge>
        </p>
      )}
    </div>
  );
}
