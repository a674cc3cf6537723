import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';

import { Button } from '@/components/ui/button';
import { KeyBadge } from '@/components/ui/key-badge';
import { Select } from '@/components/ui/select';
import { Switch } from '@/components/ui/switch';
import { updateAppLang } from '@/lib/commands/setup/update-app-lang';
import { autostartIsEnabled } from '@/lib/commands/system/autostart';
import { emitEvent } from '@/lib/events/emit';
import { keySymbol, normalizeKeyCode, sortKeys } from '@/lib/helpers/keys';
import { namedCommand } from '@/lib/named-commands';
import { useAppStore, type Language } from '@/lib/stores/app-store';
import { useAppearanceStore, type WindowMode } from '@/lib/stores/appearance-store';
import { useSelectionStore } from '@/lib/stores/selection-store';
import { useThemeStore, type ThemeChoice } from '@/lib/stores/theme-store';

import { checkShortcut, recordedKeys, shortcutText } from '@/features/settings/lib/shortcut-recorder';
import { SettingRow } from '@/features/settings/components/setting-row';
import { CoreSetting } from '@/features/settings/lib/core-setting';

const kThemes: ThemeChoice[] = ['light', 'dark', 'auto'];
const kWindowModes: WindowMode[] = ['default', 'compact'];
const kThemeKeys = { light: 'settings.appearance.light', dark: 'settings.appearance.dark', auto: 'settings.appearance.auto' } as const;
const kModeKeys = { default: 'settings.windowMode.default', compact: 'settings.windowMode.compact' } as const;

// The General tab: launch at login, the global shortcut, theme, window mode, language
// and shortcut hints. Built anew each time it is shown.
export function GeneralSettings() {
  const { t, i18n } = useTranslation();
  const [launchAtLogin, setLaunchAtLogin] = useState(true);
  // A refused change puts the switch back on the state the system keeps.
  const [autostart] = useState(() => new CoreSetting<boolean>(true, (open) => namedCommand('change_autostart', open), setLaunchAtLogin, 'change_autostart'));
  const activeTheme = useThemeStore((s) => s.activeTheme);
  const windowMode = useAppearanceStore((s) => s.windowMode);
  const language = useAppStore((s) => s.language);
  const showTooltip = useAppStore((s) => s.showTooltip);
  const selectionEnabled = useSelectionStore((s) => s.selectionEnabled);

  useEffect(() => {
    autostartIsEnabled().then(
      (enabled) => {
        autostart.known(Boolean(enabled));
        setLaunchAtLogin(Boolean(enabled));
      },
      (error: unknown) => console.error('Failed to fetch autostart status:', error),
    );
  }, [autostart]);

  const toggleLaunchAtLogin = (open: boolean) => {
    setLaunchAtLogin(open);
    void autostart.change(open);
  };

  const chooseLanguage = (lang: Language) => {
    useAppStore.getState().setLanguage(lang);
    updateAppLang(lang).catch((error: unknown) => console.error('update_app_lang', error));
  };

  return (
    <section data-testid="general-settings">
      <h1 className="mb-2 text-lg font-semibold">{t('settings.general')}</h1>
      <SettingRow icon="font_settings" title={t('settings.startup.title')} description={t('settings.startup.description')}>
        <span className="text-sm">{t('settings.startup.toggle')}</span>
        <Switch checked={launchAtLogin} onChange={toggleLaunchAtLogin} aria-label={t('settings.startup.toggle')} data-testid="autostart-switch" />
      </SettingRow>
      <SettingRow icon="font_enter" title={t('settings.hotkey.title')} description={t('settings.hotkey.description')}>
        <ShortcutBox />
      </SettingRow>
      <SettingRow
        icon="font_detail"
        title={t('settings.appearance.title')}
        description={t('settings.appearance.description')}
        below={
          <div className="flex gap-2">
            {kThemes.map((theme) => (
              <Button key={theme} variant={activeTheme === theme ? 'default' : 'outline'} aria-pressed={activeTheme === theme} data-testid={`theme-${theme}`} onClick={() => void emitEvent('theme-changed', theme)}>
                {t(kThemeKeys[theme])}
              </Button>
            ))}
          </div>
        }
      />
      <SettingRow
        icon="font_app"
        title={t('settings.windowMode.title')}
        description={t('settings.windowMode.description')}
        below={
          <div className="flex gap-2">
            {kWindowModes.map((mode) => (
              <Button key={mode} variant={windowMode === mode ? 'default' : 'outline'} aria-pressed={windowMode === mode} data-testid={`window-mode-${mode}`} onClick={() => useAppearanceStore.getState().setWindowMode(mode)}>
                {t(kModeKeys[mode])}
              </Button>
            ))}
          </div>
        }
      />
      <SettingRow icon="font_list" title={t('settings.language.title')} description={t('settings.language.description')}>
        <Select<Language>
          value={language ?? (i18n.language as Language)}
          onChange={chooseLanguage}
          data-testid="language-select"
          options={[
            { value: 'en', label: t('settings.language.english') },
            { value: 'zh', label: t('settings.language.chinese') },
          ]}
        />
      </SettingRow>
      <SettingRow icon="font_warning" title={t('settings.tooltip.title')} description={t('settings.tooltip.description')}>
        <span className="text-sm">{t('settings.tooltip.toggle')}</span>
        <Switch checked={showTooltip} onChange={(on) => useAppStore.getState().setShowTooltip(on)} aria-label={t('settings.tooltip.toggle')} />
      </SettingRow>
      <SettingRow icon="font_copy" title={t('selection.settings.title')} description={t('selection.settings.description')}>
        <span className="text-sm">{t('selection.settings.toggle')}</span>
        <Switch
          checked={selectionEnabled}
          onChange={(on) => useSelectionStore.getState().setSelectionEnabled(on)}
          aria-label={t('selection.settings.toggle')}
          data-testid="selection-switch"
        />
      </SettingRow>
    </section>
  );
}

// The global shortcut with its recorder. Loading it fills `showVimoShortcuts`, which the
// tray menu shows.
function ShortcutBox() {
  const { t } = useTranslation();
  const [shortcut, setShortcut] = useState<string[]>([]);
  const [isEditing, setIsEditing] = useState(false);
  const [currentKeys, setCurrentKeys] = useState<string[]>([]);
  const held = useRef<string[]>([]);

  useEffect(() => {
    namedCommand<string>('get_current_shortcut').then(
      (text) => setShortcut(typeof text === 'string' && text ? text.split('+') : []),
      (error: unknown) => console.error('Failed to fetch shortcut:', error),
    );
  }, []);

  useEffect(() => {
    useAppStore.getState().setShowVimoShortcuts(shortcut);
  }, [shortcut]);

  useEffect(() => {
    if (!isEditing) return;
    const taken = (e: KeyboardEvent) => {
      const target = e.target;
      if (!(target instanceof Element)) return true;
      return !(target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement || target.getAttribute('role') === 'listbox');
    };
    const onDown = (e: KeyboardEvent) => {
      if (!taken(e)) return;
      e.preventDefault();
      e.stopPropagation();
      const name = normalizeKeyCode(e.code);
      if (!held.current.includes(name)) held.current = [...held.current, name];
      setCurrentKeys(recordedKeys(held.current));
    };
    const onUp = (e: KeyboardEvent) => {
      if (!taken(e)) return;
      const name = normalizeKeyCode(e.code);
      held.current = held.current.filter((k) => k !== name);
    };
    window.addEventListener('keydown', onDown, true);
    window.addEventListener('keyup', onUp, true);
    return () => {
      window.removeEventListener('keydown', onDown, true);
      window.removeEventListener('keyup', onUp, true);
    };
  }, [isEditing]);

  // Leaving the tab in the middle of a recording registers the previous shortcut again,
  // so the program is never left without one.
  const unsaved = useRef<string[] | null>(null);
  useEffect(() => {
    unsaved.current = isEditing ? shortcut : null;
  }, [isEditing, shortcut]);
  useEffect(
    () => () => {
      if (unsaved.current && unsaved.current.length > 0) {
        namedCommand('change_shortcut', shortcutText(unsaved.current)).catch((error: unknown) => console.error('Failed to save hotkey:', error));
      }
    },
    [],
  );

  const saveHotkey = (keys: string[]) =>
    namedCommand('change_shortcut', shortcutText(keys)).catch((error: unknown) => console.error('Failed to save hotkey:', error));

  const edit = () => {
    setIsEditing(true);
    setCurrentKeys([]);
    held.current = [];
    namedCommand('unregister_shortcut').catch((error: unknown) => console.error('Failed to save hotkey:', error));
  };

  const save = () => {
    if (!isEditing) return;
    const check = checkShortcut(currentKeys);
    if (check === 'incomplete') return;
    if (check === 'reserved') {
      console.error('This is a system reserved shortcut');
      return;
    }
    const keys = sortKeys(currentKeys);
    setShortcut(keys);
    if (keys.length > 0) void saveHotkey(keys);
    setIsEditing(false);
    setCurrentKeys([]);
  };

  const cancel = () => {
    setIsEditing(false);
    setCurrentKeys([]);
    void saveHotkey(shortcut);
  };

  const caps = (keys: string[]) => sortKeys(keys).map((k) => <KeyBadge key={k} className="px-1.5 text-xs">{keySymbol(k)}</KeyBadge>);

  return (
    <div className="flex items-center gap-2" data-testid="shortcut-box">
      <div className="flex min-h-8 min-w-32 items-center gap-1 rounded-md border border-input px-2" data-testid="shortcut-keys">
        {isEditing ? (currentKeys.length > 0 ? caps(currentKeys) : <span className="text-xs text-muted-foreground">{t('settings.shortcut.pressKeys')}</span>) : caps(shortcut)}
      </div>
      {isEditing ? (
        <>
          <Button size="sm" disabled={currentKeys.length < 2} onClick={save} data-testid="shortcut-save">
            {t('settings.shortcut.save')}
          </Button>
          <Button size="sm" variant="ghost" aria-label="Cancel" onClick={cancel} data-testid="shortcut-cancel">
            ×
          </Button>
        </>
      ) : (
        <Button size="sm" variant="outline" onClick={edit} data-testid="shortcut-edit">
          {t('settings.shortcut.edit')}
        </Button>
      )}
    </div>
  );
}
