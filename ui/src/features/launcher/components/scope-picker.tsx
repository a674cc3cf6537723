import { useCallback, useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';

import { ItemIcon } from '@/components/ui/item-icon';
import { KeyBadge } from '@/components/ui/key-badge';
import { ShortcutHint } from '@/components/ui/shortcut-hint';
import { SpriteIcon } from '@/components/ui/sprite-icon';
import { allowedRecords, digitOf, pageCount, pageOf, toggleAll, toggleOne, type ScopeRecord } from '@/features/launcher/lib/scope-picker';
import { buildQueryParams } from '@/lib/helpers/format';
import { useDebouncedValue } from '@/lib/hooks/use-debounced-value';
import { platformAdapter } from '@/lib/platform-adapter';
import { useConnectStore } from '@/lib/stores/connect-store';
import { useSearchStore } from '@/lib/stores/search-store';
import { useShortcutsStore } from '@/lib/stores/shortcuts-store';

export interface ScopeConfig {
  enabled?: boolean;
  visible?: boolean;
  ids?: unknown;
}

type Kind = 'datasource' | 'mcp';

const kKinds = {
  datasource: { label: 'search.input.search', toggle: 'internetSearch', scope: 'internetSearchScope', ids: 'sourceDataIds', log: 'datasource_search' },
  mcp: { label: 'search.input.MCP', toggle: 'mcpSearch', scope: 'mcpSearchScope', ids: 'MCPIds', log: 'mcp_server_search' },
} as const;

const kFilterDelayMs = 500;
const kRefreshSpinMs = 1000;

function recordsOf(reply: unknown): ScopeRecord[] {
  if (!Array.isArray(reply)) return [];
  return reply.filter((r): r is ScopeRecord => typeof r === 'object' && r !== null && typeof (r as ScopeRecord).id === 'string');
}

// The data-source (or tool-server) scope of a chat message: a switch, and a popover
// to pick the records; every record is picked again whenever a new list arrives.
export function ScopePicker({ kind, config, active, onToggle }: { kind: Kind; config: ScopeConfig | undefined; active: boolean; onToggle: () => void }) {
  const { t } = useTranslation();
  const k = kKinds[kind];
  const toggleKey = useShortcutsStore((s) => s[k.toggle]);
  const scopeKey = useShortcutsStore((s) => s[k.scope]);
  const serverId = useConnectStore((s) => s.currentService.id);
  const assistantId = useConnectStore((s) => s.currentAssistant?._id);
  const selected = useSearchStore((s) => s[k.ids]);
  const [records, setRecords] = useState<ScopeRecord[]>([]);
  const [open, setOpen] = useState(false);
  const [filter, setFilter] = useState('');
  const [page, setPage] = useState(1);
  const [spinning, setSpinning] = useState(false);
  const filterField = useRef<HTMLInputElement>(null);
  const query = useDebouncedValue(filter, kFilterDelayMs);
  const shown = Boolean(config?.enabled && config.visible);
  const ids = config?.ids;

  const setSelected = useCallback((next: string[]) => useSearchStore.setState({ [k.ids]: next }), [k.ids]);

  const load = useCallback(async () => {
    if (!serverId) return;
    const queryParams = buildQueryParams({ from: 0, size: 1000, query, fuzziness: 5, filters: { enabled: true } });
    try {
      const reply = kind === 'datasource' ? await platformAdapter.searchDataSources(serverId, queryParams) : await platformAdapter.searchMCPServers(serverId, queryParams);
      const list = allowedRecords(recordsOf(reply), ids);
      setRecords(list);
      setPage(1);
      if (list.length > 0) setSelected(list.map((r) => r.id));
    } catch (error) {
      console.error(k.log, error);
      setRecords([]);
    }
  }, [serverId, query, kind, ids, k.log, setSelected]);

  useEffect(() => {
    // The list is set when the server answers, not during the effect.
    // eslint-disable-next-line react-hooks/set-state-in-effect
    if (shown) void load();
  }, [shown, load, assistantId]);

  if (!shown) return null;
  const pages = pageCount(records);
  const rows = pageOf(records, page);
  const allOn = rows.length > 0 && rows.every((r) => selected.includes(r.id));
  const refresh = () => {
    setSpinning(true);
    setTimeout(() => setSpinning(false), kRefreshSpinMs);
    void load();
  };

  return (
    <span className="relative flex items-center">
      <ShortcutHint shortcut={toggleKey} onKeyPress={onToggle}>
        <button type="button" data-testid={`${kind}-switch`} aria-pressed={active} onClick={onToggle} className={`flex items-center gap-1 rounded-full border px-2 py-0.5 ${active ? 'border-[var(--vimo-primary-color)] text-[var(--vimo-primary-color)]' : 'border-border'}`}>
          <SpriteIcon name={kind === 'datasource' ? 'font_search' : 'font_app'} className="h-3.5 w-3.5" />
          {active && <span>{t(k.label)}</span>}
        </button>
      </ShortcutHint>
      {active && (
        <ShortcutHint shortcut={scopeKey} onKeyPress={() => setOpen((o) => !o)}>
          <button type="button" aria-expanded={open} aria-label={t('search.input.searchPopover.title')} onClick={() => setOpen((o) => !o)} className="px-0.5">
            <SpriteIcon name="font_chevron-right" className={`h-3 w-3 transition-transform ${open ? '-rotate-90' : 'rotate-90'}`} />
          </button>
        </ShortcutHint>
      )}
      {active && open && (
        <div data-popover-panel data-testid={`${kind}-popover`} className="absolute bottom-full left-0 z-50 mb-2 w-[240px] rounded-lg border border-border bg-background p-2 text-xs shadow-lg">
          <div className="mb-1 flex items-center justify-between font-medium">
            {t('search.input.searchPopover.title')}
            <ShortcutHint shortcut="R" onKeyPress={refresh}>
              <button type="button" aria-label="refresh" onClick={refresh}>
                <SpriteIcon name="font_spinner" className={`h-3.5 w-3.5 ${spinning ? 'animate-spin' : ''}`} />
              </button>
            </ShortcutHint>
          </div>
          <ShortcutHint shortcut="F" className="w-full" onKeyPress={() => filterField.current?.focus()}>
            <input ref={filterField} value={filter} onChange={(e) => setFilter(e.target.value)} className="mb-1 w-full rounded border border-border bg-transparent px-1.5 py-0.5 outline-none" />
          </ShortcutHint>
          {records.length === 0 ? (
            <div className="flex justify-center py-3">
              <SpriteIcon name="font_empty" className="h-8 w-8 opacity-60" />
            </div>
          ) : (
            <>
              <label className="flex items-center gap-2 py-0.5">
                <input type="checkbox" checked={allOn} ref={(el) => void (el && (el.indeterminate = !allOn))} onChange={() => setSelected(toggleAll(selected, rows))} />
                <span className="flex-1">{t('search.input.searchPopover.allScope')}</span>
              </label>
              {rows.map((r, row) => (
                <label key={r.id} className="flex items-center gap-2 py-0.5" data-testid={`${kind}-row`}>
                  <ItemIcon icon={r.icon ?? r.connector?.icon} defaultIcon="font_folder" className="h-4 w-4" />
                  <span className="min-w-0 flex-1 truncate">{r.name ?? r.id}</span>
                  <ShortcutHint shortcut={digitOf(row)} onKeyPress={() => setSelected(toggleOne(selected, r.id))}>
                    <KeyBadge className="opacity-0">{digitOf(row)}</KeyBadge>
                  </ShortcutHint>
                  <input type="checkbox" checked={selected.includes(r.id)} onChange={() => setSelected(toggleOne(selected, r.id))} />
                </label>
              ))}
              <div className="mt-1 flex items-center justify-between">
                <ShortcutHint shortcut="leftarrow" onKeyPress={() => setPage((p) => Math.max(1, p - 1))}>
                  <button type="button" aria-label="previous" disabled={page <= 1} onClick={() => setPage((p) => Math.max(1, p - 1))} className="disabled:opacity-40">
                    <SpriteIcon name="font_chevron-left" className="h-3.5 w-3.5" />
                  </button>
                </ShortcutHint>
                <span>{`${page}/${pages}`}</span>
                <ShortcutHint shortcut="rightarrow" onKeyPress={() => setPage((p) => Math.min(pages, p + 1))}>
                  <button type="button" aria-label="next" disabled={page >= pages} onClick={() => setPage((p) => Math.min(pages, p + 1))} className="disabled:opacity-40">
                    <SpriteIcon name="font_chevron-right" className="h-3.5 w-3.5" />
                  </button>
                </ShortcutHint>
              </div>
            </>
          )}
        </div>
      )}
    </span>
  );
}
