import { useCallback, useEffect, useRef, useState } from 'react';

import { ConfirmUninstallDialog } from '@/components/ui/confirm-uninstall-dialog';
import { ItemIcon } from '@/components/ui/item-icon';
import { SpriteIcon } from '@/components/ui/sprite-icon';
import { useStoreActions } from '@/features/launcher/hooks/use-store-actions';
import { extensionDetail } from '@/lib/commands/extension/extension-detail';
import { searchExtension } from '@/lib/commands/extension/search-extension';
import { errorMessage } from '@/lib/errors/error-message';
import { listenEvent } from '@/lib/events/emit';
import { buildQueryParams } from '@/lib/helpers/format';
import { holdsModifier } from '@/lib/helpers/keys';
import { platformName } from '@/lib/helpers/platform';
import { useDebouncedValue } from '@/lib/hooks/use-debounced-value';
import { useAppStore } from '@/lib/stores/app-store';
import { useSearchStore, type StoreExtension } from '@/lib/stores/search-store';
import { useShortcutsStore } from '@/lib/stores/shortcuts-store';

import { ExtensionDetailPanel } from './extension-detail-panel';

export const kStoreSearchDelayMs = 1000;

// The extension store in place of the results: the store's extensions for this
// platform matching the input (asked one second after typing stops), or one
// extension's detail. `extensionId` (from an installation by link) shows that
// extension's detail directly.
export function ExtensionStorePanel({ input, extensionId, changeInput }: { input: string; extensionId?: string; changeInput: (text: string) => void }) {
  const [list, setList] = useState<StoreExtension[]>([]);
  const [unavailable, setUnavailable] = useState<string | null>(null);
  const detailShown = useSearchStore((s) => s.visibleExtensionDetail);
  const selected = useSearchStore((s) => s.selectedExtension);
  const installing = useSearchStore((s) => s.installingExtensions);
  const text = useDebouncedValue(input.trim(), kStoreSearchDelayMs);
  const { install, uninstall } = useStoreActions(setList);
  // The extension an open uninstall confirmation names; the list keeps still meanwhile.
  const [confirming, setConfirming] = useState<StoreExtension | null>(null);
  const confirmingRef = useRef(confirming);
  const listRef = useRef(list);
  useEffect(() => {
    listRef.current = list;
    confirmingRef.current = confirming;
  }, [list, confirming]);

  useEffect(() => {
    let live = true;
    const search = useSearchStore.getState();
    if (extensionId) {
      extensionDetail(extensionId).then(
        (reply) => {
          if (!live) return;
          search.setSelectedExtension(reply as StoreExtension);
          search.setVisibleExtensionDetail(true);
        },
        (error: unknown) => useAppStore.getState().addError(errorMessage(error), 'error'),
      );
    } else {
      const queryParams = buildQueryParams({ query: text, filters: { platforms: [platformName()] } });
      searchExtension(queryParams).then(
        (reply) => {
          if (!live) return;
          const found = Array.isArray(reply) ? (reply as StoreExtension[]) : [];
          setUnavailable(null);
          setList(found);
          useSearchStore.getState().setSelectedExtension(found[0]);
        },
        // The store cannot be reached or this build has none: the panel says why in
        // place of the list.
        (error: unknown) => {
          if (live) setUnavailable(errorMessage(error));
        },
      );
    }
    return () => {
      live = false;
    };
  }, [text, extensionId]);

  useEffect(() => () => useSearchStore.getState().setSelectedExtension(undefined), []);

  // The action menu's entries.
  useEffect(() => {
    const stopInstall = listenEvent('install-extension', () => void install());
    // Uninstalling from the menu asks first, as the detail's button does.
    const stopUninstall = listenEvent<StoreExtension | null>('uninstall-extension', ({ payload }) => {
      const target = payload ?? useSearchStore.getState().selectedExtension;
      if (target?.installed) setConfirming(target);
    });
    return () => {
      stopInstall();
      stopUninstall();
    };
  }, [install, uninstall]);

  const select = useCallback((e: StoreExtension) => useSearchStore.getState().setSelectedExtension(e), []);

  useEffect(() => {
    const onKeyDown = (e: KeyboardEvent) => {
      const search = useSearchStore.getState();
      if (search.visibleContextMenu || confirmingRef.current || e.isComposing) return;
      const modifier = holdsModifier(e, useShortcutsStore.getState().modifierKey);
      const exact = !modifier && !e.shiftKey && !e.altKey;
      if (e.key === 'Enter' && exact) {
        e.preventDefault();
        if (search.visibleExtensionDetail) void install();
        else if (search.selectedExtension) search.setVisibleExtensionDetail(true);
      } else if (e.key === 'Enter' && modifier && !search.visibleExtensionDetail) {
        e.preventDefault();
        void install();
      } else if ((e.key === 'ArrowUp' || e.key === 'ArrowDown') && !search.visibleExtensionDetail) {
        const items = listRef.current;
        if (items.length <= 1) return;
        e.preventDefault();
        const at = items.findIndex((x) => x.id === search.selectedExtension?.id);
        const next = e.key === 'ArrowDown' ? (at + 1) % items.length : (at - 1 + items.length) % items.length;
        search.setSelectedExtension(items[next]);
      }
    };
    window.addEventListener('keydown', onKeyDown);
    return () => window.removeEventListener('keydown', onKeyDown);
  }, [install]);

  const confirmation = (
    <ConfirmUninstallDialog
      open={confirming !== null}
      name={confirming?.name ?? ''}
      onCancel={() => setConfirming(null)}
      onDelete={() => {
        const target = confirming ?? undefined;
        setConfirming(null);
        void uninstall(target);
      }}
    />
  );
  if (detailShown && selected) {
    return (
      <>
        <ExtensionDetailPanel install={install} askUninstall={setConfirming} changeInput={changeInput} />
        {confirmation}
      </>
    );
  }
  if (unavailable !== null || list.length === 0) {
    return (
      <div data-testid="extension-store-empty" className="flex h-full flex-col items-center justify-center gap-2 text-sm text-muted-foreground">
        <SpriteIcon name="font_empty" className="h-16 w-16 opacity-60" />
        {unavailable !== null && <p data-testid="extension-store-unavailable">{unavailable}</p>}
      </div>
    );
  }
  return (
    <>
      <div data-testid="extension-store" role="listbox" className="custom-scrollbar h-full overflow-y-auto p-2">
        {list.map((e) => (
          <div
            key={e.id}
            role="option"
            aria-selected={selected?.id === e.id}
            data-testid="store-extension"
            onMouseEnter={() => select(e)}
            onClick={() => {
              select(e);
              useSearchStore.getState().setVisibleExtensionDetail(true);
            }}
            onContextMenu={(event) => {
              event.preventDefault();
              select(e);
              useSearchStore.getState().setVisibleContextMenu(true);
            }}
            className={`flex h-10 cursor-pointer items-center gap-2 rounded-lg px-2 text-sm ${selected?.id === e.id ? 'bg-black/10 dark:bg-white/15' : ''}`}
          >
            <ItemIcon icon={e.icon} className="h-5 w-5" />
            <span className="shrink-0">{e.name ?? ''}</span>
            <span className="min-w-0 flex-1 truncate text-xs text-muted-foreground">{typeof e.description === 'string' ? e.description : ''}</span>
            {e.installed && <SpriteIcon name="font_check" className="h-4 w-4 text-green-600" />}
            {installing.includes(e.id) && <SpriteIcon name="font_spinner" className="h-4 w-4 animate-spin" />}
            <span className="flex items-center gap-0.5 text-xs text-muted-foreground">
              <SpriteIcon name="font_download" className="h-3.5 w-3.5" />
              {installsOf(e)}
            </span>
          </div>
        ))}
      </div>
      {confirmation}
    </>
  );
}

export function installsOf(e: StoreExtension): number {
  const n = (e.stats as { installs?: unknown } | undefined)?.installs;
  return typeof n === 'number' ? n : 0;
}
