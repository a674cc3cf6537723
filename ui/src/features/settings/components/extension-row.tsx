import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';

import { ItemIcon } from '@/components/ui/item-icon';
import { Switch } from '@/components/ui/switch';
import { TextField } from '@/components/ui/text-field';
import { getAppList } from '@/lib/commands/applications/app-settings';
import {
  disableExtension,
  enableExtension,
  isExtensionCompatible,
  registerExtensionHotkey,
  setExtensionAlias,
  unregisterExtensionHotkey,
} from '@/lib/commands/extension/extension-settings';
import { platformName } from '@/lib/helpers/platform';
import { useExtensionsStore } from '@/lib/stores/extensions-store';

import { learnPending, useCommandReady } from '@/features/settings/hooks/use-command-ready';
import { refreshHotkeyRefusals, refusalOf, useExtensionsTab } from '@/features/settings/hooks/use-extensions-tab';
import { bundleIdOf, byName, hasSubItems, kNoAliasTypes, shownOn, typeText, type ExtensionItem, type Parent } from '@/features/settings/lib/extensions';
import { HotkeyInput } from '@/features/settings/components/hotkey-input';
import { CoreSetting } from '@/features/settings/lib/core-setting';

interface RowProps {
  record: ExtensionItem;
  level: number;
  parent?: Parent & { disabled: boolean };
}

const logFailure = (name: string) => (error: unknown) => {
  if (!learnPending(name, error)) console.error(name, error);
};

// One extension, or one of its commands, scripts, quicklinks or applications, with its
// type, alias, hotkey and switch; an extension with sub-items expands into rows below it.
export function ExtensionRow({ record, level, parent }: RowProps) {
  const { t } = useTranslation();
  const [loading, setLoading] = useState(false);
  const [expanded, setExpanded] = useState(false);
  const [subItems, setSubItems] = useState<ExtensionItem[]>([]);
  const [disabled, setDisabled] = useState(record.enabled === false);
  const [compatible, setCompatible] = useState(true);
  const [alias, setAlias] = useState(record.alias ?? '');
  const switchSetting = useRef<CoreSetting<boolean> | null>(null);
  const aliasSetting = useRef<CoreSetting<string> | null>(null);
  const active = useExtensionsTab((s) => s.activeExtension?.id === record.id);
  const switchReady = useCommandReady('enable_extension', 'disable_extension');
  const aliasReady = useCommandReady('set_extension_alias');
  const hotkeyReady = useCommandReady('register_extension_hotkey', 'unregister_extension_hotkey');
  const refusal = useExtensionsTab((s) => refusalOf(s.hotkeyRefusals, bundleIdOf(record, parent)));

  useEffect(() => {
    isExtensionCompatible(record).then(
      (answer) => setCompatible(answer !== false),
      (error: unknown) => console.error('is_extension_compatible', error),
    );
  }, [record]);

  if (!shownOn(record, platformName())) return null;

  const bundleId = bundleIdOf(record, parent);
  const dimmed = !compatible || (level === 1 ? disabled : Boolean(parent?.disabled) || disabled);
  const withAlias = !kNoAliasTypes.includes(record.type ?? '');

  const toggleExpanded = async () => {
    if (expanded) {
      setExpanded(false);
      return;
    }
    setLoading(true);
    let items: ExtensionItem[];
    if (record.id === 'Applications') {
      items = ((await getAppList()) ?? []) as ExtensionItem[];
    } else {
      items = [...(record.commands ?? []), ...(record.scripts ?? []), ...(record.quicklinks ?? [])];
    }
    setLoading(false);
    setSubItems([...items].sort(byName));
    setExpanded(true);
  };

  // Shows the row switched on or off, in the store and the tab's list as well.
  const showEnabled = (on: boolean) => {
    const store = useExtensionsStore.getState();
    const others = store.disabledExtensions.filter((id) => id !== record.id);
    store.setDisabledExtensions(on ? others : [...others, record.id]);
    setDisabled(!on);
    if (level === 1) {
      useExtensionsTab.setState((s) => ({ extensions: s.extensions.map((e) => (e.id === record.id ? { ...e, enabled: on } : e)) }));
    }
  };
  const switchOf = () => (switchSetting.current ??= new CoreSetting(record.enabled !== false, (on: boolean) => (on ? enableExtension(bundleId) : disableExtension(bundleId)), showEnabled, (on) => (on ? 'enable_extension' : 'disable_extension')));
  const aliasOf = () => (aliasSetting.current ??= new CoreSetting(record.alias ?? '', (text: string) => setExtensionAlias(bundleId, text), setAlias, 'set_extension_alias'));

  const toggleEnabled = (on: boolean) => {
    showEnabled(on);
    void switchOf().change(on);
  };

  const cellsInert = dimmed ? 'pointer-events-none' : '';
  return (
    <>
      <div
        role="row"
        aria-selected={active}
        data-testid="extension-row"
        data-extension-id={record.id}
        onClick={() => useExtensionsTab.setState({ activeExtension: record })}
        className={`grid cursor-pointer grid-cols-[minmax(0,2.2fr)_1fr_1fr_1.2fr_auto] items-center gap-2 rounded-md px-2 py-1.5 text-sm ${active ? 'bg-accent' : 'hover:bg-accent/50'} ${dimmed ? 'opacity-50' : ''}`}
      >
        <div className="flex min-w-0 items-center gap-2" style={{ paddingLeft: (level - 1) * 20 }}>
          {hasSubItems(record) ? (
            <button
              type="button"
              aria-label="Expand"
              aria-expanded={expanded}
              className="w-4 shrink-0 text-xs"
              onClick={(e) => {
                e.stopPropagation();
                void toggleExpanded().catch((error: unknown) => console.error('sub-items', error));
              }}
            >
              {loading ? '…' : <span className={`inline-block transition-transform ${expanded ? 'rotate-90' : ''}`}>▸</span>}
            </button>
          ) : (
            <span className="w-4 shrink-0" />
          )}
          <ItemIcon icon={record.icon} isApp={Boolean(record.icon && !record.icon.startsWith('font_'))} className="h-5 w-5" />
          <span className="truncate">{record.name}</span>
        </div>
        <div className={`truncate text-muted-foreground ${cellsInert}`}>{typeText(record.type)}</div>
        <div className={cellsInert} onClick={(e) => e.stopPropagation()}>
          {withAlias ? (
            <TextField
              className="h-8"
              value={alias}
              placeholder={t('settings.extensions.hints.addAlias')}
              disabled={!aliasReady.ready}
              title={aliasReady.hint}
              onChange={(e) => {
                setAlias(e.target.value);
                void aliasOf().change(e.target.value);
              }}
            />
          ) : (
            '--'
          )}
        </div>
        <div className={cellsInert} onClick={(e) => e.stopPropagation()} title={hotkeyReady.hint}>
          {withAlias ? (
            <HotkeyInput
              value={record.hotkey}
              placeholder={t('settings.extensions.hints.recordHotkey')}
              disabled={!hotkeyReady.ready}
              problem={refusal && t('settings.extensions.hints.hotkeyNotRegistered', { hotkey: refusal.hotkey, reason: refusal.reason })}
              onChange={(hotkey) => {
                const changed = hotkey
                  ? registerExtensionHotkey(bundleId, hotkey).catch(logFailure('register_extension_hotkey'))
                  : unregisterExtensionHotkey(bundleId).catch(logFailure('unregister_extension_hotkey'));
                void changed.then(refreshHotkeyRefusals);
              }}
            />
          ) : (
            '--'
          )}
        </div>
        <div className="flex justify-end" onClick={(e) => e.stopPropagation()} title={switchReady.hint}>
          <Switch
            checked={!disabled}
            disabled={!compatible || Boolean(parent?.disabled) || !switchReady.ready}
            onChange={toggleEnabled}
            aria-label={record.name}
            data-testid="extension-switch"
          />
        </div>
      </div>
      {expanded &&
        subItems.map((item) => (
          <ExtensionRow key={item.id} record={item} level={level + 1} parent={{ id: record.id, developer: record.developer, disabled: record.enabled === false || disabled }} />
        ))}
    </>
  );
}
