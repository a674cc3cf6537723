import { memo } from 'react';
import { useTranslation } from 'react-i18next';

import { ItemIcon } from '@/components/ui/item-icon';
import { KeyBadge } from '@/components/ui/key-badge';
import { SpriteIcon } from '@/components/ui/sprite-icon';
import { kAppVersionText } from '@/lib/config';
import { emitEvent } from '@/lib/events/emit';
import { modifierSymbol } from '@/lib/helpers/keys';
import { useAppStore } from '@/lib/stores/app-store';
import { useSearchStore } from '@/lib/stores/search-store';
import { useShortcutsStore } from '@/lib/stores/shortcuts-store';
import { useUpdateStore } from '@/lib/stores/update-store';

import { SourceIcon } from './hit-icon';

// The bar under the results: where the user is, the pin button and the key hints.
// Memoised: a keystroke re-renders the input, not this, until its own props change.
export const SearchFooter = memo(function SearchFooter({ narrow = false }: { narrow?: boolean }) {
  const { t } = useTranslation();
  const sourceData = useSearchStore((s) => s.sourceData);
  const goAskAi = useSearchStore((s) => s.goAskAi);
  const extension = useSearchStore((s) => s.selectedExtension);
  const storeShown = useSearchStore((s) => s.visibleExtensionStore);
  const detailShown = useSearchStore((s) => s.visibleExtensionDetail);
  const updateInfo = useUpdateStore((s) => s.updateInfo);
  const skipVersions = useUpdateStore((s) => s.skipVersions);
  const modifierKey = useShortcutsStore((s) => s.modifierKey);
  const fixedWindow = useShortcutsStore((s) => s.fixedWindow);
  const isPinned = useAppStore((s) => s.isPinned);
  const setIsPinned = useAppStore((s) => s.setIsPinned);

  let left;
  if (sourceData?.source?.name) {
    left = (
      <span className="flex items-center gap-1.5">
        <SourceIcon doc={sourceData} />
        <span data-testid="footer-source">{sourceData.source.name}</span>
      </span>
    );
  } else if (detailShown && extension) {
    left = (
      <span className="flex items-center gap-1.5">
        <ItemIcon icon={extension.icon} className="h-4 w-4" />
        {extension.name}
      </span>
    );
  } else if (storeShown) {
    left = (
      <span className="flex items-center gap-1.5">
        <SpriteIcon name="font_Store" />
        Extension Store
      </span>
    );
  } else {
    const update = updateInfo && !skipVersions.includes(updateInfo.version);
    left = (
      <span className="flex items-center gap-1.5">
        <button type="button" aria-label={t('tray.settings')} onClick={() => void emitEvent('open_settings', '')} className="text-[var(--vimo-primary-color)]">
          <SpriteIcon name="font_a-AIOverview" className="h-4 w-4" />
        </button>
        {update ? (
          <button type="button" className="flex items-center gap-1" onClick={() => useUpdateStore.getState().setVisible(true)}>
            {t('search.footer.updateAvailable')}
            <span className="h-1.5 w-1.5 rounded-full bg-red-500" />
          </button>
        ) : (
          <span data-testid="footer-version">{t('search.footer.version', { version: kAppVersionText })}</span>
        )}
      </span>
    );
  }

  const installed = Boolean(extension?.installed);
  const firstHidden = (storeShown && !extension) || detailShown || installed;
  const firstText = goAskAi
    ? t('search.askVimoAi.continueInChat')
    : (storeShown || detailShown) && !installed
      ? t('search.footer.install')
      : t('search.footer.select');
  const secondHidden = (storeShown && !extension) || (detailShown && installed);
  const secondText = goAskAi
    ? t('search.askVimoAi.copy')
    : detailShown && !installed
      ? t('search.footer.install')
      : storeShown
        ? t('search.footer.details')
        : t('search.footer.open');
  const mod = modifierSymbol(modifierKey);

  return (
    <footer
      data-testid="search-footer"
      className="flex h-8 shrink-0 items-center gap-2 border-t border-border bg-[var(--vimo-footer-background)] px-3 text-xs text-muted-foreground"
    >
      {left}
      <button
        type="button"
        aria-label={`${t('search.footer.pin')} (${mod}+${fixedWindow})`}
        aria-pressed={isPinned}
        onClick={() => setIsPinned(!isPinned)}
        className={isPinned ? 'text-blue-500' : ''}
      >
        <SpriteIcon name="font_pin" />
      </button>
      <span className="flex-1" />
      {!narrow && (
        <>
          {!firstHidden && (
            <span className="flex items-center gap-1">
              {firstText}
              <KeyBadge>{mod}</KeyBadge>+<KeyBadge>{goAskAi || extension ? '↩︎' : '1…9'}</KeyBadge>
            </span>
          )}
          {!secondHidden && (
            <span className="flex items-center gap-1">
              {secondText}
              <KeyBadge>↩︎</KeyBadge>
            </span>
          )}
        </>
      )}
    </footer>
  );
});
