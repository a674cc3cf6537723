import i18next from 'i18next';
import { afterAll, describe, expect, it } from 'vitest';

import { en } from './en';
import { zh } from './zh';

// Every text's dotted key.
function keysOf(tree: object, prefix = ''): string[] {
  return Object.entries(tree).flatMap(([k, v]) =>
    typeof v === 'string' ? [`${prefix}${k}`] : keysOf(v as object, `${prefix}${k}.`),
  );
}

// The keys the window descriptions name, and the key families they build at run time.
const kNamed = `assistant.chat.addServer assistant.chat.aiAssistant assistant.chat.connect assistant.chat.connect_tip
assistant.chat.greetings assistant.chat.noServers assistant.chat.servers assistant.chat.timedout assistant.chat.welcome
assistant.fileList.uploading assistant.message.logo assistant.message.steps.keywords assistant.popover.search assistant.popover.title
cloud.accountInfo cloud.cancel cloud.connect.connect cloud.connect.description cloud.connect.hints.loginSuccess cloud.connect.serverAddress
cloud.connect.serverPlaceholder cloud.connect.title cloud.dataSource.title cloud.disable_server cloud.enable_server cloud.eula cloud.login
cloud.manualCopyLink cloud.privacyPolicy cloud.sidebar.yourServers common.loading common.notFound deepLink.extensionInstallSuccessfully
deleteDialog.button.cancel deleteDialog.button.delete error.message extensionDetail.deleteDialog.description extensionDetail.deleteDialog.title
extensionDetail.hints.installed extensionDetail.label.commands extensionDetail.label.description extensionDetail.label.lastUpdate
extensionDetail.label.tags extensionStore.hints.installationCompleted extensionStore.hints.uninstallationCompleted history_list.date.last30Days
history_list.date.last7Days history_list.date.today history_list.date.yesterday history_list.delete_modal.button.cancel
history_list.delete_modal.button.delete history_list.delete_modal.description history_list.delete_modal.title history_list.menu.delete
history_list.menu.rename history_list.search.placeholder search.askVimoAi.continueInChat search.askVimoAi.copy search.askVimoAi.title
search.contextMenu.configureExtension search.contextMenu.copyAnswer search.contextMenu.copyLink search.contextMenu.copyQuestionAndAnswer
search.contextMenu.copyUppercaseAnswer search.contextMenu.details search.contextMenu.install search.contextMenu.open
search.contextMenu.openFileLocation search.contextMenu.search search.contextMenu.title.calculator search.contextMenu.uninstall
search.document.category search.document.createdAt search.document.createdBy search.document.id search.document.language
search.document.richCategories search.document.size search.document.source search.document.subcategory search.document.type
search.document.updatedAt search.document.updatedBy search.document.url search.footer.details search.footer.install search.footer.open
search.footer.select search.footer.updateAvailable search.footer.version search.header.found search.header.results search.input.MCP
search.input.deepThink search.input.screenshot search.input.screenshotType.screen search.input.screenshotType.window search.input.search
search.input.searchPlaceholder search.input.searchPopover.allScope search.input.searchPopover.title search.input.uploadFile
search.input.uploadFileHints.maxSize search.input.uploadFileHints.tooltip search.list.failures search.list.loading search.main.askVimo
search.textarea.ariaLabel search.textarea.placeholder selection.copied selection.speak.stopLabel selection.speak.stopTitle
settings.about.copyright settings.about.labels.changelog settings.about.labels.docs settings.about.labels.officialWebsite
settings.about.labels.runningLog settings.about.labels.submitFeedback settings.about.slogan settings.about.version
settings.advanced.appearance.title settings.advanced.other.localSearchResultWeight.options.high
settings.advanced.other.localSearchResultWeight.options.low settings.advanced.other.localSearchResultWeight.options.medium
settings.advanced.other.title settings.advanced.shortcuts.hints.isSystem settings.advanced.shortcuts.hints.isUse settings.advanced.shortcuts.title
settings.advanced.startup.defaultContentForChatWindow.select.newChat settings.advanced.startup.defaultContentForChatWindow.select.oldChat
settings.advanced.startup.defaultContentForSearchWindow.select.systemDefault settings.advanced.startup.defaultStartupWindow.select.chatMode
settings.advanced.startup.defaultStartupWindow.select.searchMode settings.advanced.startup.title settings.advanced.updateVersion.title
settings.appearance.auto settings.appearance.dark settings.appearance.description settings.appearance.light settings.appearance.title
settings.extensions.aiOverview.description settings.extensions.aiOverview.details.aiOverviewTrigger.description
settings.extensions.aiOverview.details.aiOverviewTrigger.label.minCharLen settings.extensions.aiOverview.details.aiOverviewTrigger.label.minDelay
settings.extensions.aiOverview.details.aiOverviewTrigger.label.minQuantity settings.extensions.aiOverview.details.aiOverviewTrigger.title
settings.extensions.application.details.created settings.extensions.application.details.lastOpened settings.extensions.application.details.modified
settings.extensions.application.details.name settings.extensions.application.details.rebuildIndex
settings.extensions.application.details.rebuildIndexDescription settings.extensions.application.details.reindex
settings.extensions.application.details.searchScope settings.extensions.application.details.searchScopeDescription
settings.extensions.application.details.size settings.extensions.application.details.type settings.extensions.application.details.typeValue
settings.extensions.application.details.where settings.extensions.application.hints.reindexFailed settings.extensions.application.hints.reindexSuccess
settings.extensions.calculator.description settings.extensions.directoryScope.button.addDirectories
settings.extensions.directoryScope.hints.pathDuplication settings.extensions.directoryScope.hints.pathIncluded settings.extensions.fileSearch.description
settings.extensions.fileSearch.hints.typeExists settings.extensions.fileSearch.label.excludeScope settings.extensions.fileSearch.label.name
settings.extensions.fileSearch.label.nameAndContents settings.extensions.fileSearch.label.searchBy settings.extensions.fileSearch.label.searchFileTypes
settings.extensions.fileSearch.label.searchScope settings.extensions.hints.addAlias settings.extensions.hints.appIncompatibleExtension
settings.extensions.hints.decodePluginJson settings.extensions.hints.duplicateSubExtensionId settings.extensions.hints.extensionAlreadyImported
settings.extensions.hints.fieldRequired settings.extensions.hints.fieldsNotAllowed settings.extensions.hints.fieldsNotAllowedForSubExtension
settings.extensions.hints.importFailed settings.extensions.hints.importSuccess settings.extensions.hints.incompatible
settings.extensions.hints.missingPluginJson settings.extensions.hints.noFileName settings.extensions.hints.nonUtf8Encoding
settings.extensions.hints.parseMinimumVimoVersion settings.extensions.hints.platformIncompatibleExtension settings.extensions.hints.readPluginJson
settings.extensions.hints.recordHotkey settings.extensions.hints.subExtensionHasMoreSupportedPlatforms
settings.extensions.hints.typesNotAllowedForSubExtension settings.extensions.hints.uninstall settings.extensions.hints.uninstallSuccess
settings.extensions.list.alias settings.extensions.list.enabled settings.extensions.list.hotkey settings.extensions.list.name
settings.extensions.list.type settings.extensions.menuItem.extensionStore settings.extensions.menuItem.localExtensionImport
settings.extensions.quickAiAccess.description settings.extensions.shardAi.details.linkedAssistant.label.aiAssistant
settings.extensions.shardAi.details.linkedAssistant.label.vimoServer settings.extensions.shardAi.details.linkedAssistant.title
settings.extensions.title settings.general settings.hotkey.description settings.hotkey.title settings.language.chinese
settings.language.description settings.language.english settings.language.title settings.shortcut.edit settings.shortcut.pressKeys
settings.shortcut.save settings.startup.description settings.startup.title settings.startup.toggle settings.tabs.about settings.tabs.advanced
settings.tabs.connect settings.tabs.extensions settings.tabs.general settings.tooltip.description settings.tooltip.title settings.tooltip.toggle
settings.windowMode.description settings.windowMode.title tray.checkUpdate tray.quitVimo tray.settings tray.showVimo update.button.install
update.button.ok update.date update.force_description1 update.force_description2 update.latest update.optional_description
update.releaseNotes update.skip_version update.title calculator.sum calculator.subtract calculator.multiply calculator.divide
calculator.remainder calculator.expression viewExtension.focus viewExtension.fullscreen.enter viewExtension.fullscreen.exit`
  .split(/\s+/)
  .filter(Boolean);
const kFamilies = [
  'assistant.message.steps.',
  'settings.advanced.startup.',
  'settings.windowMode.',
  'settings.advanced.shortcuts.',
  'webLogin.',
];

// Catalogue keys written as literals in the interface's code.
const kSources = import.meta.glob<string>(['/src/**/*.{ts,tsx}', '!/src/**/*.test.{ts,tsx}', '!/src/app/locales/**'], {
  query: '?raw',
  import: 'default',
  eager: true,
});

function keysInCode(): Set<string> {
  const found = new Set<string>();
  for (const text of Object.values(kSources)) {
    for (const m of text.matchAll(/['"`]([a-zA-Z_]+(?:\.[a-zA-Z0-9_]+)+)['"`]/g)) found.add(m[1]!);
  }
  return found;
}

const enKeys = keysOf(en);
const zhKeys = keysOf(zh);

describe('translation catalogue', () => {
  afterAll(() => void i18next.changeLanguage('en'));

  it('names every key the windows use, in both languages (Chinese lacks only update.title)', () => {
    expect(kNamed.filter((k) => !enKeys.includes(k))).toEqual([]);
    expect(enKeys.filter((k) => !zhKeys.includes(k))).toEqual(['update.title']);
    expect(zhKeys.filter((k) => !enKeys.includes(k))).toEqual([]);
  });

  it('has no key that nothing uses, and the code uses no key it lacks', () => {
    const inCode = keysInCode();
    expect(inCode.has('search.contextMenu.open')).toBe(true);
    const namespaces = new Set(Object.keys(en));
    const used = (k: string) => kNamed.includes(k) || inCode.has(k) || kFamilies.some((f) => k.startsWith(f));
    expect(enKeys.filter((k) => !used(k))).toEqual([]);
    const missing = [...inCode].filter((k) => namespaces.has(k.split('.')[0]!) && !enKeys.includes(k) && !enKeys.some((e) => e.startsWith(`${k}.`)));
    expect(missing).toEqual([]);
  });

  it.each([
    ['en', 'update.title', 'Update'],
    ['zh', 'update.title', 'Update'],
    ['zh', 'search.contextMenu.open', '打开'],
    ['en', 'nowhere.at.all', 'nowhere.at.all'],
    ['en', 'viewExtension.fullscreen.enter', 'Enter Full Screen'],
    ['en', 'viewExtension.fullscreen.exit', 'Exit Full Screen'],
    ['en', 'extensionDetail.deleteDialog.description', 'This will delete all data and commands related to the extension.'],
    ['en', 'extensionStore.hints.uninstallationCompleted', 'uninstallation completed'],
    ['zh', 'viewExtension.fullscreen.exit', '退出全屏'],
    ['zh', 'extensionStore.hints.uninstallationCompleted', '卸载完成'],
  ])('%s: %s shows "%s"', async (language, key, text) => {
    await i18next.changeLanguage(language);
    expect(i18next.t(key)).toBe(text);
  });

  it('fills placeholders as given, without escaping', async () => {
    await i18next.changeLanguage('en');
    expect(i18next.t('settings.extensions.hints.fieldRequired', { ty: 'command', field: 'action' })).toBe(
      "An extension of type 'command' should have field 'action' set.",
    );
    expect(i18next.t('settings.extensions.hints.noFileName', { path: '<a>&' })).toBe("Path '<a>&' contains no filename.");
  });
});
