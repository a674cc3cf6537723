import { useEffect } from 'react';

import { useAppStore } from '@/lib/stores/app-store';
import { useAppearanceStore } from '@/lib/stores/appearance-store';
import { kServerListChanged, useConnectStore, type Server } from '@/lib/stores/connect-store';
import { useExtensionsStore } from '@/lib/stores/extensions-store';
import { kStampsKey, takeFromOtherWindow } from '@/lib/stores/persisted';
import { kShortcutLetters, useShortcutsStore } from '@/lib/stores/shortcuts-store';
import { useStartupStore } from '@/lib/stores/startup-store';

import { listenEvent } from './emit';

type Payload = Record<string, unknown>;

// Copies `fields` of a payload into a store where the payload's change of a field is
// newer than this window's (the stamps the announcing window sends beside the fields).
// Absent fields are left alone. The announcing window has stored them: taking them in
// writes nothing back, which could otherwise put an older value over a newer one.
function copy(store: { setState: (p: Payload) => void }, payload: unknown, fields: readonly string[], check?: (k: string, v: unknown) => boolean) {
  if (typeof payload !== 'object' || payload === null) return;
  const picked: Payload = {};
  for (const field of fields) {
    if (!(field in payload)) continue;
    const value = (payload as Payload)[field];
    if (check && !check(field, value)) continue;
    picked[field] = value;
  }
  // The server address is set through its setter, which keeps both of its forms equal.
  let stamps = (payload as Payload)[kStampsKey];
  if (store === useAppStore && typeof picked.endpoint === 'string') {
    picked.endpoint_http = picked.endpoint;
    if (typeof stamps === 'object' && stamps !== null) stamps = { ...stamps, endpoint_http: (stamps as Payload).endpoint };
  }
  if (Object.keys(picked).length > 0) takeFromOtherWindow(store, picked, stamps);
}

// What each announcement of the settings window carries to the other windows.
export const kSyncTable: readonly [string, { setState: (p: Payload) => void }, readonly string[]][] = [
  ['change-shortcuts-store', useShortcutsStore, ['modifierKey', ...Object.keys(kShortcutLetters)]],
  ['change-startup-store', useStartupStore, ['defaultStartupWindow', 'defaultContentForSearchWindow', 'defaultContentForChatWindow']],
  ['change-connect-store', useConnectStore, ['connectionTimeout', 'querySourceTimeout', 'searchDelay', 'allowSelfSignature', 'compactModeAutoCollapseDelay']],
  ['change-appearance-store', useAppearanceStore, ['normalOpacity', 'blurOpacity', 'snapshotUpdate', 'windowMode']],
  ['change-extensions-store', useExtensionsStore, ['quickAiAccessServer', 'quickAiAccessAssistant', 'aiOverviewServer', 'aiOverviewAssistant', 'disabledExtensions', 'aiOverviewCharLen', 'aiOverviewDelay', 'aiOverviewMinQuantity']],
  ['change-app-store', useAppStore, ['showTooltip', 'endpoint', 'language']],
];

const kNumbersOnly = new Set(['connectionTimeout', 'querySourceTimeout']);

// Starts copying the settings window's store announcements into this window's stores.
// Returns the function that stops.
export function startSyncStore(): () => void {
  const shortcuts = useShortcutsStore.getState();
  if (!shortcuts.resetFixedWindow) {
    if (shortcuts.fixedWindow === 'F') shortcuts.setFixedWindow('P');
    shortcuts.setResetFixedWindow(true);
  }
  const stops = kSyncTable.map(([event, store, fields]) =>
    listenEvent(event, ({ payload }) =>
      copy(store, payload, fields, (k, v) => !kNumbersOnly.has(k) || typeof v === 'number'),
    ),
  );
  stops.push(
    listenEvent<Server[]>(kServerListChanged, ({ payload }) => {
      // The list travels alone: it is dated by what the announcing window stored.
      if (Array.isArray(payload)) takeFromOtherWindow(useConnectStore, { serverList: payload });
    }),
  );
  return () => stops.forEach((stop) => stop());
}

export function useSyncStore(): void {
  useEffect(() => startSyncStore(), []);
}
