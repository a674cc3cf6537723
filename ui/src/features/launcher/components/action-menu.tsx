import { memo, useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';

import { KeyBadge } from '@/components/ui/key-badge';
import { SpriteIcon } from '@/components/ui/sprite-icon';
import { calculatorPayload } from '@/features/launcher/lib/group-hits';
import { filterEntries, menuEntries, shortcutOf, type EntryAction } from '@/features/launcher/lib/menu-entries';
import type { SearchDocument } from '@/lib/commands/search/query-vimo-fusion';
import { failureToastText } from '@/lib/errors/error-message';
import { emitEvent } from '@/lib/events/emit';
import { copyToClipboard } from '@/lib/helpers/clipboard';
import { openSearchItem } from '@/lib/helpers/open-search-item';
import { isMac } from '@/lib/helpers/platform';
import { platformAdapter } from '@/lib/platform-adapter';
import { useAppStore } from '@/lib/stores/app-store';
import { useSearchStore } from '@/lib/stores/search-store';
import { useShortcutsStore } from '@/lib/stores/shortcuts-store';

export const kActionMenuId = 'action-menu';

async function run(action: EntryAction, hit: SearchDocument | undefined, formatUrl?: (hit: SearchDocument) => string) {
  const search = useSearchStore.getState();
  const calc = calculatorPayload(hit);
  switch (action) {
    case 'details':
      search.setVisibleExtensionDetail(true);
      return;
    case 'install':
      return emitEvent('install-extension', search.selectedExtension);
    case 'configure':
      return emitEvent('config-extension', search.selectedExtension?.id);
    case 'uninstall':
      return emitEvent('uninstall-extension', search.selectedExtension);
    case 'open':
      if (hit) await openSearchItem(hit);
      return;
    case 'copyLink':
      if (hit) await copyToClipboard(formatUrl ? formatUrl(hit) : String(hit.url ?? ''));
      return;
    case 'copyAnswer':
      if (calc) await copyToClipboard(calc.result.value);
      return;
    case 'copyAnswerInWords':
      if (calc) await copyToClipboard(useAppStore.getState().language === 'zh' ? calc.result.toZh : calc.result.toEn);
      return;
    case 'copyQuestionAndAnswer':
      if (calc) await copyToClipboard(`${calc.query.value} = ${calc.result.value}`);
      return;
    case 'openFileLocation':
      if (!hit?.url) return;
      try {
        await platformAdapter.revealItemInDir(String(hit.url));
        await platformAdapter.hideWindow();
      } catch (error) {
        useAppStore.getState().addError(failureToastText('reveal', error));
      }
  }
}

// The action menu of the selected hit or store extension: modifier+K toggles it; its
// entries run by click, by their own keys, or by Enter on the active one.
// Memoised: a keystroke re-renders the input, not this, until its own props change.
export const ActionMenu = memo(function ActionMenu({ formatUrl, onClosed }: { formatUrl?: (hit: SearchDocument) => string; onClosed?: () => void }) {
  const { t } = useTranslation();
  const visible = useSearchStore((s) => s.visibleContextMenu);
  const hit = useSearchStore((s) => s.selectedSearchContent);
  const extension = useSearchStore((s) => s.selectedExtension);
  const storeShown = useSearchStore((s) => s.visibleExtensionStore);
  const setVisible = useSearchStore((s) => s.setVisibleContextMenu);
  const [active, setActive] = useState(0);
  const [filter, setFilter] = useState('');
  const filterInput = useRef<HTMLInputElement>(null);
  const panel = useRef<HTMLDivElement>(null);
  const mac = isMac();

  const entries = useMemo(
    () => filterEntries(menuEntries(hit, extension, storeShown), filter, (e) => t(e.name)),
    [hit, extension, storeShown, filter, t],
  );

  // A new selection or a newly shown menu starts on the first entry.
  const [seen, setSeen] = useState({ hit, visible });
  if (seen.hit !== hit || seen.visible !== visible) {
    setSeen({ hit, visible });
    setActive(0);
    setFilter('');
  }
  useEffect(() => {
    if (!hit && !extension) setVisible(false);
  }, [hit, extension, setVisible]);
  useEffect(() => {
    useShortcutsStore.getState().setOpenPopover(visible);
    if (visible) filterInput.current?.focus();
    else onClosed?.();
  }, [visible, onClosed]);

  useEffect(() => {
    const onKeyDown = (e: KeyboardEvent) => {
      const shortcut = shortcutOf(e, mac);
      if (shortcut === 'mod.k') {
        const s = useSearchStore.getState();
        if (!s.selectedSearchContent && !s.selectedExtension) return;
        e.preventDefault();
        s.setVisibleContextMenu(!s.visibleContextMenu);
        return;
      }
      if (!useSearchStore.getState().visibleContextMenu) return;
      if (e.key === 'ArrowUp' || e.key === 'ArrowDown') {
        e.preventDefault();
        e.stopImmediatePropagation();
        const n = entries.length;
        if (n > 0) setActive((a) => (e.key === 'ArrowDown' ? (a + 1) % n : (a - 1 + n) % n));
        return;
      }
      if (shortcut === 'mod.f') {
        e.preventDefault();
        filterInput.current?.focus();
        return;
      }
      if (!shortcut) return;
      const entry = shortcut === 'enter' ? entries[active] : entries.find((x) => x.shortcut === shortcut);
      if (!entry) return;
      e.preventDefault();
      e.stopImmediatePropagation();
      runEntry(entry.action);
    };
    const onPointerDown = (e: MouseEvent) => {
      if (panel.current && !panel.current.contains(e.target as Node)) useSearchStore.getState().setVisibleContextMenu(false);
    };
    // Capture: the menu's keys act before the list's.
    window.addEventListener('keydown', onKeyDown, true);
    window.addEventListener('mousedown', onPointerDown);
    return () => {
      window.removeEventListener('keydown', onKeyDown, true);
      window.removeEventListener('mousedown', onPointerDown);
    };
  });

  function runEntry(action: EntryAction) {
    void run(action, useSearchStore.getState().selectedSearchContent, formatUrl);
    requestAnimationFrame(() => useSearchStore.getState().setVisibleContextMenu(false));
  }

  if (!visible) return null;
  const title = extension && storeShown ? extension.name : hit?.id === 'Calculator' ? t('search.contextMenu.title.calculator') : hit?.title;

  return (
    <div
      ref={panel}
      id={kActionMenuId}
      data-testid="action-menu"
      data-popover-panel
      className="absolute right-[18px] bottom-[50px] z-50 flex w-[300px] origin-bottom-right flex-col rounded-xl border border-border bg-popover text-popover-foreground shadow-lg"
    >
      <div className="truncate border-b border-border px-3 py-2 text-xs text-muted-foreground">{title}</div>
      <ul role="menu" className="max-h-60 overflow-y-auto p-1">
        {entries.length === 0 && (
          <li className="flex justify-center py-3 text-muted-foreground">
            <SpriteIcon name="font_empty" className="h-8 w-8" />
          </li>
        )}
        {entries.map((entry, i) => (
          <li
            key={entry.action}
            role="menuitem"
            data-testid="action-menu-entry"
            aria-current={i === active}
            onMouseEnter={() => setActive(i)}
            onClick={() => runEntry(entry.action)}
            className={`flex cursor-pointer items-center gap-2 rounded-md px-2 py-1.5 text-sm ${i === active ? 'bg-accent' : ''}`}
          >
            <SpriteIcon name={entry.icon} />
            <span className="flex-1" style={entry.color ? { color: entry.color } : undefined}>
              {t(entry.name)}
            </span>
            {entry.keys[mac ? 0 : 1].map((k) => (
              <KeyBadge key={k}>{k}</KeyBadge>
            ))}
          </li>
        ))}
      </ul>
      <input
        ref={filterInput}
        value={filter}
        onChange={(e) => setFilter(e.target.value)}
        placeholder={t('search.contextMenu.search')}
        className="border-t border-border bg-transparent px-3 py-2 text-sm outline-none"
      />
    </div>
  );
});
