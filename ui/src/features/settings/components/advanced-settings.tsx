import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';

import { Button } from '@/components/ui/button';
import { Select } from '@/components/ui/select';
import { Switch } from '@/components/ui/switch';
import { TextField } from '@/components/ui/text-field';
import { getAllowSelfSignature, getLocalQuerySourceWeight, setAllowSelfSignature, setLocalQuerySourceWeight } from '@/lib/commands/search/search-settings';
import { keySymbol } from '@/lib/helpers/keys';
import { isMac } from '@/lib/helpers/platform';
import { useAppearanceStore } from '@/lib/stores/appearance-store';
import { useAppStore } from '@/lib/stores/app-store';
import { useConnectStore } from '@/lib/stores/connect-store';
import { useShortcutsStore, type ModifierKey } from '@/lib/stores/shortcuts-store';
import { useStartupStore } from '@/lib/stores/startup-store';

import { checkLetter, kLetterRows, type LetterField } from '@/features/settings/lib/advanced';
import { announceStore } from '@/features/settings/lib/announce';
import { CoreSetting } from '@/features/settings/lib/core-setting';
import { NumberField } from '@/features/settings/components/number-field';
import { SectionHeading, SettingRow } from '@/features/settings/components/setting-row';

// Row titles and descriptions of the letter rows, by row key.
const kLetterText: Record<string, readonly [string, string]> = {
  modeSwitch: ['settings.advanced.shortcuts.modeSwitch.title', 'settings.advanced.shortcuts.modeSwitch.description'],
  returnToInput: ['settings.advanced.shortcuts.returnToInput.title', 'settings.advanced.shortcuts.returnToInput.description'],
  addFile: ['settings.advanced.shortcuts.addFile.title', 'settings.advanced.shortcuts.addFile.description'],
  deepThinking: ['settings.advanced.shortcuts.deepThinking.title', 'settings.advanced.shortcuts.deepThinking.description'],
  internetSearch: ['settings.advanced.shortcuts.internetSearch.title', 'settings.advanced.shortcuts.internetSearch.description'],
  internetSearchScope: ['settings.advanced.shortcuts.internetSearchScope.title', 'settings.advanced.shortcuts.internetSearchScope.description'],
  mcpSearch: ['settings.advanced.shortcuts.mcpSearch.title', 'settings.advanced.shortcuts.mcpSearch.description'],
  mcpSearchScope: ['settings.advanced.shortcuts.mcpSearchScope.title', 'settings.advanced.shortcuts.mcpSearchScope.description'],
  historicalRecords: ['settings.advanced.shortcuts.historicalRecords.title', 'settings.advanced.shortcuts.historicalRecords.description'],
  aiAssistant: ['settings.advanced.shortcuts.aiAssistant.title', 'settings.advanced.shortcuts.aiAssistant.description'],
  newSession: ['settings.advanced.shortcuts.newSession.title', 'settings.advanced.shortcuts.newSession.description'],
  fixedWindow: ['settings.advanced.shortcuts.fixedWindow.title', 'settings.advanced.shortcuts.fixedWindow.description'],
  serviceList: ['settings.advanced.shortcuts.serviceList.title', 'settings.advanced.shortcuts.serviceList.description'],
  external: ['settings.advanced.shortcuts.external.title', 'settings.advanced.shortcuts.external.description'],
  aiOverview: ['settings.advanced.shortcuts.aiOverview.title', 'settings.advanced.shortcuts.aiOverview.description'],
};

const kWeights = ['0.5', '1', '2'] as const;

// The Advanced tab: start behaviour, in-window shortcut letters, opacities, snapshot
// updates, and the search and connection settings. It announces the startup and
// shortcut stores while shown; the frame announces the others.
export function AdvancedSettings() {
  const { t } = useTranslation();
  const startup = useStartupStore();
  const shortcuts = useShortcutsStore();
  const appearance = useAppearanceStore();
  const connect = useConnectStore();
  const [weight, setWeight] = useState<string | undefined>('1');
  // The two settings the core keeps: a refused change puts the control back.
  const [selfSignature] = useState(
    () => new CoreSetting(useConnectStore.getState().allowSelfSignature, setAllowSelfSignature, (kept) => useConnectStore.getState().setAllowSelfSignature(kept), 'set_allow_self_signature'),
  );
  const [weightSetting] = useState(() => new CoreSetting<string | undefined>('1', (value) => setLocalQuerySourceWeight(Number(value)), setWeight, 'set_local_query_source_weight'));

  useEffect(() => {
    getAllowSelfSignature().then(
      (value) => {
        selfSignature.known(Boolean(value));
        useConnectStore.getState().setAllowSelfSignature(Boolean(value));
      },
      (error: unknown) => console.error('get_allow_self_signature', error),
    );
    getLocalQuerySourceWeight().then(
      (value) => {
        const shown = kWeights.find((w) => Number(w) === value);
        weightSetting.known(shown);
        setWeight(shown);
      },
      (error: unknown) => console.error('get_local_query_source_weight', error),
    );
    const stops = [announceStore(useStartupStore, 'change-startup-store'), announceStore(useShortcutsStore, 'change-shortcuts-store')];
    return () => stops.forEach((stop) => stop());
  }, [selfSignature, weightSetting]);

  const setLetter = (field: LetterField, text: string) => {
    const check = checkLetter(text.toUpperCase(), useShortcutsStore.getState());
    const { addError } = useAppStore.getState();
    if ('ignore' in check) return;
    if ('refuse' in check) {
      if (check.refuse === 'system') addError(t('settings.advanced.shortcuts.hints.isSystem', { 0: check.letter }), 'warning');
      else addError(t('settings.advanced.shortcuts.hints.isUse', { 0: check.letter, 1: t(kLetterText[check.rowKey]![0]) }), 'warning');
      return;
    }
    useShortcutsStore.setState({ [field]: check.store });
  };

  const modifiers: ModifierKey[] = isMac() ? ['meta', 'ctrl'] : ['ctrl', 'alt'];

  return (
    <section data-testid="advanced-settings">
      <SectionHeading>{t('settings.advanced.startup.title')}</SectionHeading>
      <SettingRow icon="font_app" title={t('settings.advanced.startup.defaultStartupWindow.title')} description={t('settings.advanced.startup.defaultStartupWindow.description')}>
        <Select
          value={startup.defaultStartupWindow}
          onChange={(v) => startup.setDefaultStartupWindow(v)}
          options={[
            { value: 'searchMode', label: t('settings.advanced.startup.defaultStartupWindow.select.searchMode') },
            { value: 'chatMode', label: t('settings.advanced.startup.defaultStartupWindow.select.chatMode') },
          ]}
        />
      </SettingRow>
      <SettingRow icon="font_search" title={t('settings.advanced.startup.defaultContentForSearchWindow.title')} description={t('settings.advanced.startup.defaultContentForSearchWindow.description')}>
        <Select value={startup.defaultContentForSearchWindow} onChange={(v) => startup.setDefaultContentForSearchWindow(v)} options={[{ value: 'systemDefault', label: t('settings.advanced.startup.defaultContentForSearchWindow.select.systemDefault') }]} />
      </SettingRow>
      <SettingRow icon="font_list" title={t('settings.advanced.startup.defaultContentForChatWindow.title')} description={t('settings.advanced.startup.defaultContentForChatWindow.description')}>
        <Select
          value={startup.defaultContentForChatWindow}
          onChange={(v) => startup.setDefaultContentForChatWindow(v)}
          options={[
            { value: 'newChat', label: t('settings.advanced.startup.defaultContentForChatWindow.select.newChat') },
            { value: 'oldChat', label: t('settings.advanced.startup.defaultContentForChatWindow.select.oldChat') },
          ]}
        />
      </SettingRow>

      <SectionHeading>{t('settings.advanced.shortcuts.title')}</SectionHeading>
      <SettingRow icon="font_enter" title={t('settings.advanced.shortcuts.modifierKey.title')} description={t('settings.advanced.shortcuts.modifierKey.description')}>
        <Select value={shortcuts.modifierKey} onChange={(v) => shortcuts.setModifierKey(v)} options={modifiers.map((m) => ({ value: m, label: keySymbol(m) }))} />
      </SettingRow>
      {kLetterRows.map(([rowKey, field, fallback]) => (
        <SettingRow key={rowKey} icon="font_enter" title={t(kLetterText[rowKey]![0])} description={t(kLetterText[rowKey]![1])}>
          <span className="text-sm">{keySymbol(shortcuts.modifierKey)}</span>
          <span className="text-sm">+</span>
          <TextField className="h-8 w-12 text-center" value={shortcuts[field]} data-testid={`letter-${rowKey}`} onChange={(e) => setLetter(field, e.target.value)} />
          <Button size="sm" variant="ghost" disabled={shortcuts[field] === fallback} onClick={() => setLetter(field, fallback)} aria-label="Reset">
            ↺
          </Button>
        </SettingRow>
      ))}

      <SectionHeading>{t('settings.advanced.appearance.title')}</SectionHeading>
      <SettingRow icon="font_detail" title={t('settings.advanced.appearance.normalOpacity.title')} description={t('settings.advanced.appearance.normalOpacity.description')}>
        <NumberField value={appearance.normalOpacity} rule={{ min: 10, max: 100, empty: 100 }} onStore={(v) => appearance.setNormalOpacity(v)} />
      </SettingRow>
      <SettingRow icon="font_detail" title={t('settings.advanced.appearance.blurOpacity.title')} description={t('settings.advanced.appearance.blurOpacity.description')}>
        <NumberField value={appearance.blurOpacity} rule={{ min: 10, max: 100, empty: 30 }} onStore={(v) => appearance.setBlurOpacity(v)} />
      </SettingRow>

      <SectionHeading>{t('settings.advanced.updateVersion.title')}</SectionHeading>
      <SettingRow icon="font_open" title={t('settings.advanced.updateVersion.snapshotUpdate.title')} description={t('settings.advanced.updateVersion.snapshotUpdate.description')}>
        <Switch checked={appearance.snapshotUpdate} onChange={() => appearance.setSnapshotUpdate(!useAppearanceStore.getState().snapshotUpdate)} />
      </SettingRow>

      <SectionHeading>{t('settings.advanced.other.title')}</SectionHeading>
      <SettingRow icon="font_link" title={t('settings.advanced.other.connectionTimeout.title')} description={t('settings.advanced.other.connectionTimeout.description')}>
        <NumberField value={connect.connectionTimeout} rule={{ min: 10 }} onStore={(v) => connect.setConnectionTimeout(v)} testId="connection-timeout" />
      </SettingRow>
      <SettingRow icon="font_search" title={t('settings.advanced.other.queryTimeout.title')} description={t('settings.advanced.other.queryTimeout.description')}>
        <NumberField value={connect.querySourceTimeout} rule={{ min: 1 }} onStore={(v) => connect.setQuerySourceTimeout(v)} testId="query-timeout" />
      </SettingRow>
      <SettingRow icon="font_search" title={t('settings.advanced.other.searchDelay.title')} description={t('settings.advanced.other.searchDelay.description')}>
        <NumberField value={connect.searchDelay} rule={{ min: 0, empty: 0 }} onStore={(v) => connect.setSearchDelay(v)} testId="search-delay" />
      </SettingRow>
      <SettingRow icon="font_warning" title={t('settings.advanced.other.allowSelfSignature.title')} description={t('settings.advanced.other.allowSelfSignature.description')}>
        <Switch
          checked={connect.allowSelfSignature}
          data-testid="self-signature-switch"
          onChange={(value) => {
            connect.setAllowSelfSignature(value);
            void selfSignature.change(value);
          }}
        />
      </SettingRow>
      <SettingRow icon="font_list" title={t('settings.advanced.other.localSearchResultWeight.title')} description={t('settings.advanced.other.localSearchResultWeight.description')}>
        <Select
          value={weight}
          data-testid="local-weight"
          onChange={(value) => {
            setWeight(value);
            void weightSetting.change(value);
          }}
          options={[
            { value: '0.5', label: t('settings.advanced.other.localSearchResultWeight.options.low') },
            { value: '1', label: t('settings.advanced.other.localSearchResultWeight.options.medium') },
            { value: '2', label: t('settings.advanced.other.localSearchResultWeight.options.high') },
          ]}
        />
      </SettingRow>
      <SettingRow icon="font_detail" title={t('settings.advanced.other.compactModeAutoCollapseDelay.title')} description={t('settings.advanced.other.compactModeAutoCollapseDelay.description')}>
        <NumberField value={connect.compactModeAutoCollapseDelay} rule={{ min: 0, empty: 0 }} onStore={(v) => connect.setCompactModeAutoCollapseDelay(v)} />
      </SettingRow>
    </section>
  );
}
