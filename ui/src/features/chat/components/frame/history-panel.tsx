import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';

import { EmptyHistory } from '@/components/ui/empty-history';
import { KeyBadge } from '@/components/ui/key-badge';
import { ShortcutHint } from '@/components/ui/shortcut-hint';
import { SpriteIcon } from '@/components/ui/sprite-icon';
import { useShortcutsStore } from '@/lib/stores/shortcuts-store';

import { DeleteChatDialog } from './delete-chat-dialog';
import { groupSessions, kNamedGroups, sessionTitle } from './history-groups';
import { useMinimumSpin } from './use-minimum-spin';
import type { ChatRecord, HistoryPanelProps } from './types';

const kSearchDelayMs = 300;

// The user's sessions on the current server, grouped by day, with search, refresh,
// keyboard highlight and per-session rename and delete. The list, the search text and
// the active session belong to the host; the panel keeps only what it shows.
//
// The delete dialog names the session it was opened for and deletes exactly that one:
// the session is captured when the dialog opens, and the arrow keys leave the highlight
// alone while it is open.
export function HistoryPanel({ historyPanelId, chats, active, onSearch, onRefresh, onSelect, onRename, onRemove, onClose }: HistoryPanelProps) {
  const { t } = useTranslation();
  const [highlight, setHighlight] = useState<string>();
  const [menuFor, setMenuFor] = useState<string>();
  const [renaming, setRenaming] = useState<string>();
  const [deleting, setDeleting] = useState<ChatRecord>();
  const search = useRef<HTMLInputElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const searchTimer = useRef<ReturnType<typeof setTimeout>>(undefined);
  const [spinning, spin] = useMinimumSpin();

  const groups = useMemo(() => groupSessions(chats), [chats]);
  const flat = useMemo(() => groups.flatMap((g) => g.chats), [groups]);

  useEffect(() => {
    search.current?.focus();
    return () => clearTimeout(searchTimer.current);
  }, []);

  // The menu is a popover: the shortcut badges show for its entries only.
  useEffect(() => {
    if (menuFor === undefined) return;
    useShortcutsStore.getState().setOpenPopover(true);
    return () => useShortcutsStore.getState().setOpenPopover(false);
  }, [menuFor]);

  // ↑ and ↓ move the highlight through the list, wrapping; Enter selects it.
  useEffect(() => {
    const onKeyDown = (e: KeyboardEvent) => {
      if (deleting || flat.length === 0) return;
      if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
        e.preventDefault();
        const at = flat.findIndex((c) => c._id === highlight);
        const step = e.key === 'ArrowDown' ? 1 : -1;
        const next = at < 0 ? (step > 0 ? 0 : flat.length - 1) : (at + step + flat.length) % flat.length;
        setHighlight(flat[next]?._id);
      } else if (e.key === 'Enter' && !(document.activeElement instanceof HTMLTextAreaElement)) {
        const chat = flat.find((c) => c._id === highlight);
        if (!chat) return;
        e.preventDefault();
        onSelect(chat);
      }
    };
    window.addEventListener('keydown', onKeyDown);
    return () => window.removeEventListener('keydown', onKeyDown);
  }, [flat, highlight, deleting, onSelect]);

  // Keeps the highlighted row in view.
  useEffect(() => {
    if (!highlight) return;
    const rows = list.current?.querySelectorAll<HTMLElement>('[data-session-id]') ?? [];
    const row = [...rows].find((r) => r.dataset.sessionId === highlight);
    row?.scrollIntoView?.({ block: 'nearest', behavior: 'smooth' });
  }, [highlight]);

  const changeSearch = (text: string) => {
    clearTimeout(searchTimer.current);
    searchTimer.current = setTimeout(() => onSearch(text), kSearchDelayMs);
  };

  const refresh = useCallback(() => void spin(onRefresh), [spin, onRefresh]);

  const openDelete = (chat: ChatRecord) => {
    setMenuFor(undefined);
    setDeleting(chat);
  };
  const cancelDelete = useCallback(() => setDeleting(undefined), []);
  const confirmDelete = useCallback(() => {
    const id = deleting?._id;
    setDeleting(undefined);
    if (id) void onRemove(id);
  }, [deleting, onRemove]);

  const finishRename = (id: string, title: string) => {
    setRenaming(undefined);
    void onRename(id, title);
  };

  return (
    <div id={historyPanelId} data-testid="history-panel" className="flex h-full w-full flex-col bg-background text-foreground">
      <div className="flex items-center gap-2 border-b border-border p-2">
        <ShortcutHint shortcut="F" className="flex-1" onKeyPress={() => search.current?.focus()}>
          <input
            ref={search}
            data-testid="history-search"
            className="h-8 w-full rounded-md border border-input bg-background px-2 text-sm outline-none placeholder:text-muted-foreground focus-visible:ring-2 focus-visible:ring-ring"
            placeholder={t('history_list.search.placeholder')}
            onChange={(e) => changeSearch(e.target.value)}
          />
        </ShortcutHint>
        <ShortcutHint shortcut="R" onKeyPress={refresh}>
          <button type="button" data-testid="history-refresh" aria-label="refresh" disabled={spinning} onClick={refresh} className="flex h-8 w-8 items-center justify-center rounded-md border border-border hover:bg-accent">
            <SpriteIcon name="font_spinner" className={`h-4 w-4 ${spinning ? 'animate-spin' : ''}`} />
          </button>
        </ShortcutHint>
      </div>

      <div ref={list} className="flex-1 overflow-y-auto p-2" data-testid="history-list">
        {flat.length === 0 ? (
          <div className="flex h-full items-center justify-center">
            <EmptyHistory />
          </div>
        ) : (
          groups.map(({ group, chats: members }) => (
            <div key={group} className="mb-2">
              <div className="px-2 py-1 text-xs text-muted-foreground" data-testid="history-group">
                {kNamedGroups.has(group) ? t(`history_list.date.${group}`) : group}
              </div>
              {members.map((chat) => (
                <HistoryRow
                  key={chat._id}
                  chat={chat}
                  isActive={chat._id !== undefined && chat._id === active?._id}
                  isHighlighted={chat._id === highlight}
                  isRenaming={chat._id === renaming}
                  menuOpen={chat._id === menuFor}
                  ownsMenuKey={chat._id === (highlight ?? active?._id)}
                  onHover={() => setHighlight(chat._id)}
                  onSelect={() => {
                    if (renaming !== undefined && renaming !== chat._id) setRenaming(undefined);
                    onSelect(chat);
                  }}
                  onMenu={(open) => setMenuFor(open ? chat._id : undefined)}
                  onStartRename={() => {
                    setMenuFor(undefined);
                    setRenaming(chat._id);
                  }}
                  onFinishRename={(title) => chat._id && finishRename(chat._id, title)}
                  onDelete={() => openDelete(chat)}
                />
              ))}
            </div>
          ))
        )}
      </div>

      {onClose && (
        <div className="flex justify-end border-t border-border p-2">
          <button type="button" data-testid="history-close" onClick={onClose} className="flex items-center gap-1 rounded-md px-2 py-1 text-xs hover:bg-accent">
            <SpriteIcon name="font_close" className="h-3 w-3" />
            <KeyBadge>Esc</KeyBadge>
          </button>
        </div>
      )}

      <DeleteChatDialog open={deleting !== undefined} session={deleting} onCancel={cancelDelete} onDelete={confirmDelete} />
    </div>
  );
}

interface RowProps {
  chat: ChatRecord;
  isActive: boolean;
  isHighlighted: boolean;
  isRenaming: boolean;
  menuOpen: boolean;
  // The row that modifier+O opens the menu of: the highlighted one, else the active one.
  ownsMenuKey: boolean;
  onHover: () => void;
  onSelect: () => void;
  onMenu: (open: boolean) => void;
  onStartRename: () => void;
  onFinishRename: (title: string) => void;
  onDelete: () => void;
}

function HistoryRow({ chat, isActive, isHighlighted, isRenaming, menuOpen, ownsMenuKey, onHover, onSelect, onMenu, onStartRename, onFinishRename, onDelete }: RowProps) {
  const { t } = useTranslation();
  const title = sessionTitle(chat);
  const [draft, setDraft] = useState(title);
  const done = useRef(false);

  useEffect(() => {
    if (!isRenaming) return;
    done.current = false;
    // The field starts from the title shown when renaming begins.
    // eslint-disable-next-line react-hooks/set-state-in-effect
    setDraft(title);
  }, [isRenaming, title]);

  const commit = () => {
    if (done.current) return;
    done.current = true;
    onFinishRename(draft);
  };

  return (
    <div
      data-testid="history-row"
      data-session-id={chat._id}
      data-active={isActive || undefined}
      data-highlighted={isHighlighted || undefined}
      onMouseEnter={onHover}
      onClick={onSelect}
      onContextMenu={(e) => {
        e.preventDefault();
        onMenu(true);
      }}
      className={`relative flex h-9 cursor-pointer items-center gap-2 rounded-md px-2 text-sm ${isActive || isHighlighted ? 'bg-accent' : ''}`}
    >
      {isActive && <span className="absolute top-2 bottom-2 left-0 w-[3px] rounded bg-blue-600" />}
      {isRenaming ? (
        <input
          autoFocus
          data-testid="history-rename"
          value={draft}
          onClick={(e) => e.stopPropagation()}
          onChange={(e) => setDraft(e.target.value)}
          onKeyDown={(e) => {
            e.stopPropagation();
            if (e.key === 'Enter') {
              e.preventDefault();
              commit();
            }
          }}
          onBlur={commit}
          className="h-7 min-w-0 flex-1 rounded border border-input bg-background px-1 text-sm outline-none"
        />
      ) : (
        <span className="min-w-0 flex-1 truncate" data-testid="history-title">
          {title}
        </span>
      )}
      {isActive && !isRenaming && <KeyBadge>↑↓</KeyBadge>}
      {(isActive || isHighlighted) && !isRenaming && (
        <ShortcutHint shortcut="O" onKeyPress={ownsMenuKey ? () => onMenu(!menuOpen) : undefined}>
          <button
            type="button"
            data-testid="history-menu-button"
            aria-expanded={menuOpen}
            onClick={(e) => {
              e.stopPropagation();
              onMenu(!menuOpen);
            }}
            className="flex h-6 w-6 items-center justify-center rounded hover:bg-background"
          >
            ⋯
          </button>
        </ShortcutHint>
      )}
      {menuOpen && (
        <div
          data-popover-panel
          data-testid="history-menu"
          role="menu"
          onMouseLeave={() => onMenu(false)}
          onClick={(e) => e.stopPropagation()}
          className="absolute top-8 right-0 z-40 min-w-[160px] rounded-md border border-border bg-popover p-1 text-popover-foreground shadow-lg"
        >
          <ShortcutHint shortcut="R" className="w-full" onKeyPress={onStartRename}>
            <button type="button" role="menuitem" data-testid="history-menu-rename" onClick={onStartRename} className="w-full rounded px-2 py-1 text-left hover:bg-accent">
              {t('history_list.menu.rename')}
            </button>
          </ShortcutHint>
          <ShortcutHint shortcut="D" className="w-full" onKeyPress={onDelete}>
            <button type="button" role="menuitem" data-testid="history-menu-delete" onClick={onDelete} className="flex w-full items-center gap-2 rounded px-2 py-1 text-left hover:bg-accent">
              <SpriteIcon name="font_trash" className="h-4 w-4" style={{ color: '#FF2018' }} />
              {t('history_list.menu.delete')}
            </button>
          </ShortcutHint>
        </div>
      )}
    </div>
  );
}
