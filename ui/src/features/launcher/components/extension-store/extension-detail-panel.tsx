import { useTranslation } from 'react-i18next';

import { Button } from '@/components/ui/button';
import { ItemIcon } from '@/components/ui/item-icon';
import { SpriteIcon } from '@/components/ui/sprite-icon';
import { openThirdPartyExtension } from '@/lib/commands/extension/open-third-party-extension';
import { useSearchStore, type StoreExtension } from '@/lib/stores/search-store';

import { installsOf } from './extension-store-panel';
import { ScreenshotViewer } from './screenshot-viewer';

interface Command {
  icon?: string;
  name?: string;
  description?: string;
}

// "YYYY-MM-DD HH:mm:ss" in local time; empty for a date that cannot be read.
export function formatUpdated(value: unknown): string {
  if (typeof value !== 'string' && typeof value !== 'number') return '';
  const d = new Date(value);
  if (Number.isNaN(d.getTime())) return '';
  const p = (n: number) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())} ${p(d.getHours())}:${p(d.getMinutes())}:${p(d.getSeconds())}`;
}

// Opens an installed store extension: a group or extension lists its own entries on
// the source page; anything else runs its action.
function openExtension(e: StoreExtension, changeInput: (text: string) => void) {
  const s = useSearchStore.getState();
  s.setVisibleExtensionStore(false);
  s.setVisibleExtensionDetail(false);
  if (e.type === 'group' || e.type === 'extension') {
    s.setSourceData({ source: { name: e.name, icon: e.icon }, querySource: { id: 'extensions' }, main_extension_id: e.id });
    s.setSearchValue(e.name ?? '');
    return;
  }
  changeInput('');
  const developer = (e.developer as { id?: string } | undefined)?.id ?? null;
  openThirdPartyExtension({ developer, extension_id: e.id, sub_extension_id: null }).catch((error: unknown) => console.error('open_third_party_extension', error));
}

// `askUninstall` opens the store panel's confirmation for the extension shown.
export function ExtensionDetailPanel({ install, askUninstall, changeInput }: { install: () => Promise<void>; askUninstall: (e: StoreExtension) => void; changeInput: (text: string) => void }) {
  const { t } = useTranslation();
  const e = useSearchStore((s) => s.selectedExtension);
  const installing = useSearchStore((s) => s.installingExtensions);
  if (!e) return null;
  const developer = e.developer as { name?: string } | undefined;
  const version = (e.version as { number?: string } | undefined)?.number;
  const screenshots = Array.isArray(e.screenshots) ? (e.screenshots as { url?: string }[]).map((s) => s.url ?? '').filter(Boolean) : [];
  const commands = Array.isArray(e.commands) ? (e.commands as Command[]) : [];
  const tags = Array.isArray(e.tags) ? (e.tags as unknown[]).map(String) : [];
  const divider = <div className="my-3 h-px bg-border" />;

  return (
    <div data-testid="extension-detail" className="custom-scrollbar h-full overflow-y-auto p-4 text-sm">
      <div className="flex items-center gap-3">
        <ItemIcon icon={e.icon} className="h-14 w-14" />
        <div className="min-w-0 flex-1">
          <div className="truncate text-base font-medium">{e.name ?? ''}</div>
          <div className="flex items-center gap-3 text-xs text-muted-foreground">
            <span className="flex items-center gap-1">
              <SpriteIcon name="font_user" className="h-3.5 w-3.5" />
              {developer?.name ?? ''}
            </span>
            {version && <span>v{version}</span>}
            <span className="flex items-center gap-1">
              <SpriteIcon name="font_download" className="h-3.5 w-3.5" />
              {installsOf(e)}
            </span>
          </div>
        </div>
        {e.installed ? (
          <div className="flex items-center gap-2">
            <span className="text-xs text-green-600">{t('extensionDetail.hints.installed')}</span>
            <Button size="sm" data-testid="extension-open" onClick={() => openExtension(e, changeInput)}>
              <SpriteIcon name="font_open" className="h-4 w-4" />
            </Button>
            <Button size="sm" variant="outline" data-testid="extension-uninstall" onClick={() => askUninstall(e)}>
              <SpriteIcon name="font_trash" className="h-4 w-4" />
            </Button>
          </div>
        ) : (
          <Button size="sm" data-testid="extension-install" onClick={() => void install()}>
            {installing.includes(e.id) ? <SpriteIcon name="font_spinner" className="h-4 w-4 animate-spin" /> : <SpriteIcon name="font_download" className="h-4 w-4" />}
          </Button>
        )}
      </div>
      {divider}
      {screenshots.length > 0 && (
        <>
          <ScreenshotViewer urls={screenshots} />
          {divider}
        </>
      )}
      <h3 className="mb-1 font-medium">{t('extensionDetail.label.description')}</h3>
      <p className="whitespace-pre-wrap text-muted-foreground">{typeof e.description === 'string' ? e.description : ''}</p>
      {divider}
      {commands.length > 0 && (
        <>
          <h3 className="mb-1 font-medium">{t('extensionDetail.label.commands')}</h3>
          {commands.map((c, i) => (
            <div key={`${c.name ?? ''}/${i}`} className="flex items-center gap-2 py-1">
              <ItemIcon icon={c.icon} className="h-5 w-5" />
              <span>{c.name ?? ''}</span>
              <span className="truncate text-xs text-muted-foreground">{c.description ?? ''}</span>
            </div>
          ))}
          {divider}
        </>
      )}
      {tags.length > 0 && (
        <>
          <h3 className="mb-1 font-medium">{t('extensionDetail.label.tags')}</h3>
          <div className="flex flex-wrap gap-1">
            {tags.map((tag) => (
              <span key={tag} className="rounded bg-muted px-1.5 py-0.5 text-xs">
                {tag}
              </span>
            ))}
          </div>
          {divider}
        </>
      )}
      <h3 className="mb-1 font-medium">{t('extensionDetail.label.lastUpdate')}</h3>
      <p className="text-muted-foreground">{formatUpdated(e.updated)}</p>
    </div>
  );
}
