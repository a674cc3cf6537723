import { afterEach, describe, expect, it, vi } from 'vitest';

import { useAppStore } from './app-store';
import { useAppearanceStore } from './appearance-store';
import { useAuthStore } from './auth-store';
import { useChatState } from './chat-state';
import { useConnectStore } from './connect-store';
import { useExtensionsStore } from './extensions-store';
import { useSearchStore } from './search-store';
import { useShortcutsStore } from './shortcuts-store';
import { useStartupStore } from './startup-store';
import { useThemeStore } from './theme-store';
import { useUpdateStore } from './update-store';
import { useWebConfigStore } from './web-config-store';

interface PersistApi {
  persist: { rehydrate: () => Promise<void> | void };
  getState: () => object;
  setState: (s: object) => void;
  getInitialState: () => object;
}

// name, store, the fields it persists, a few defaults.
const kStores: [string, PersistApi, string[], Record<string, unknown>][] = [
  ['connect-store', useConnectStore, ['serverList', 'currentService', 'cloudSelectService', 'connector_data', 'datasourceData', 'connectionTimeout', 'currentAssistant', 'querySourceTimeout', 'allowSelfSignature', 'searchDelay', 'compactModeAutoCollapseDelay'], { connectionTimeout: 120, querySourceTimeout: 500, searchDelay: 300, compactModeAutoCollapseDelay: 10, currentAssistant: null }],
  ['auth-store', useAuthStore, ['isCurrentLogin'], { isCurrentLogin: true }],
  ['extensions-store', useExtensionsStore, ['quickAiAccessServer', 'quickAiAccessAssistant', 'aiOverviewServer', 'aiOverviewAssistant', 'aiOverviewCharLen', 'aiOverviewDelay', 'aiOverviewMinQuantity'], { aiOverviewCharLen: 10, aiOverviewDelay: 2, aiOverviewMinQuantity: 5, disabledExtensions: [] }],
  ['appearance-store', useAppearanceStore, ['normalOpacity', 'blurOpacity', 'snapshotUpdate', 'windowMode'], { normalOpacity: 100, blurOpacity: 30, snapshotUpdate: false, windowMode: 'default' }],
  ['startup-store', useStartupStore, ['defaultStartupWindow', 'defaultContentForSearchWindow', 'defaultContentForChatWindow'], { defaultStartupWindow: 'searchMode', defaultContentForSearchWindow: 'systemDefault', defaultContentForChatWindow: 'oldChat' }],
  ['shortcuts-store', useShortcutsStore, ['modifierKey', 'modeSwitch', 'returnToInput', 'voiceInput', 'addFile', 'deepThinking', 'internetSearch', 'internetSearchScope', 'mcpSearch', 'mcpSearchScope', 'historicalRecords', 'aiAssistant', 'newSession', 'fixedWindow', 'serviceListShortcut', 'external', 'aiOverview', 'resetFixedWindow'], { modifierKey: 'ctrl', modeSwitch: 'T', fixedWindow: 'P', aiOverview: 'O', resetFixedWindow: false, openPopover: false }],
  ['active-theme', useThemeStore, ['activeTheme'], { activeTheme: 'auto', isDark: false, themes: ['dark', 'light', 'auto'] }],
  ['update-store', useUpdateStore, ['skipVersions'], { visible: false, skipVersions: [], isOptional: true }],
  ['search-store', useSearchStore, ['sourceData'], { visibleContextMenu: false, searchValue: '', goAskAi: false }],
  ['chat-state', useChatState, [], { curChatEnd: true, messages: '', uploadAttachments: [] }],
  ['web-config-store', useWebConfigStore, [], { disabled: true }],
];

function stored(name: string): { state: Record<string, unknown>; version: number } {
  return JSON.parse(localStorage.getItem(name) ?? 'null') as { state: Record<string, unknown>; version: number };
}

describe('persisted stores', () => {
  afterEach(() => {
    for (const [, store] of kStores) store.setState(store.getInitialState());
    useAppStore.setState(useAppStore.getInitialState());
  });

  it.each(kStores)('%s: defaults, and a change stores exactly its persisted fields', (name, store, persisted, defaults) => {
    expect(store.getState()).toMatchObject(defaults);
    // Any change rewrites the whole stored value.
    store.setState({ someViewFlag: 1 });
    expect(stored(name).version).toBe(0);
    // Unset fields are absent from the JSON text.
    const state = store.getState() as Record<string, unknown>;
    const expected = persisted.filter((k) => state[k] !== undefined);
    expect(Object.keys(stored(name).state).sort()).toEqual(expected.sort());
  });

  it('stored fields win over defaults when a window starts; missing ones keep theirs', async () => {
    localStorage.setItem('appearance-store', JSON.stringify({ state: { windowMode: 'compact' }, version: 0 }));
    localStorage.setItem('startup-store', JSON.stringify({ state: { defaultStartupWindow: 'chatMode' }, version: 0 }));
    localStorage.setItem('shortcuts-store', JSON.stringify({ state: { aiOverview: 'Q', modeSwitch: 'M' }, version: 0 }));
    await useAppearanceStore.persist.rehydrate();
    await useStartupStore.persist.rehydrate();
    await useShortcutsStore.persist.rehydrate();
    expect(useAppearanceStore.getState()).toMatchObject({ windowMode: 'compact', normalOpacity: 100 });
    expect(useStartupStore.getState().defaultStartupWindow).toBe('chatMode');
    expect(useShortcutsStore.getState()).toMatchObject({ aiOverview: 'Q', modeSwitch: 'M', addFile: 'A' });
  });

  it('keeps the defaults for a stored value that is not JSON, and never takes non-persisted fields', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    localStorage.setItem('connect-store', '{not json');
    await useConnectStore.persist.rehydrate();
    expect(useConnectStore.getState().searchDelay).toBe(300);

    localStorage.setItem('active-theme', JSON.stringify({ state: { activeTheme: 'dark', isDark: true, themes: [] }, version: 0 }));
    await useThemeStore.persist.rehydrate();
    expect(useThemeStore.getState()).toMatchObject({ activeTheme: 'dark', isDark: false, themes: ['dark', 'light', 'auto'] });
  });

  it('setEndpoint keeps both addresses equal; withVisibility clears the flag on failure', async () => {
    useAppStore.getState().setEndpoint('https://search.example:9000');
    expect(useAppStore.getState()).toMatchObject({ endpoint: 'https://search.example:9000', endpoint_http: 'https://search.example:9000' });

    const seen: boolean[] = [];
    const failing = useAppStore.getState().withVisibility(() => {
      seen.push(useAppStore.getState().visible);
      return Promise.reject(new Error('dialog failed'));
    });
    await expect(failing).rejects.toThrow('dialog failed');
    expect(seen).toEqual([true]);
    expect(useAppStore.getState().visible).toBe(false);
  });

  it('setMessages takes a text or a function of the old one; chat-state stores no fields', () => {
    useChatState.getState().setMessages('a');
    useChatState.getState().setMessages((old) => `${old}b`);
    expect(useChatState.getState().messages).toBe('ab');
    expect(stored('chat-state')).toEqual({ state: {}, version: 0 });
  });

  it('setConnectorData and setDatasourceData keep other keys', () => {
    const s = useConnectStore.getState();
    s.setConnectorData([1], 'a');
    s.setConnectorData([2], 'b');
    s.setDatasourceData([3], 'a');
    expect(useConnectStore.getState().connector_data).toEqual({ a: [1], b: [2] });
    expect(useConnectStore.getState().datasourceData).toEqual({ a: [3] });
  });

  it('writes only the fields this window changed over what another window stored since', () => {
    const connect = () => useConnectStore.getState();
    connect().setSearchDelay(100);
    // Another window stores its own change; this window's copy still has the old value.
    localStorage.setItem('connect-store', JSON.stringify({ state: { ...stored('connect-store').state, querySourceTimeout: 900 }, version: 0 }));
    connect().setConnectionTimeout(42);
    expect(connect().querySourceTimeout).toBe(500);
    expect(stored('connect-store').state).toMatchObject({ searchDelay: 100, querySourceTimeout: 900, connectionTimeout: 42 });
    // A change of that field here is newer, and wins.
    connect().setQuerySourceTimeout(700);
    expect(stored('connect-store').state).toMatchObject({ querySourceTimeout: 700, connectionTimeout: 42 });
  });
});
