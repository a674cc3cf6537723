import i18next from 'i18next';

import { useAppStore } from '@/lib/stores/app-store';

const kHints = 'settings.extensions.hints';
const kKinds = [
  'DuplicateSubExtensionId',
  'FieldsNotAllowed',
  'FieldsNotAllowedForSubExtension',
  'TypesNotAllowedForSubExtension',
  'SubExtensionHasMoreSupportedPlatforms',
  'FieldRequired',
];

function isObject(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

const lowerFirst = (s: string) => s.charAt(0).toLowerCase() + s.slice(1);

// The catalogue key and values for an extension-installation failure as the core
// sends it; an unknown failure is "importFailed".
export function installErrorText(error: unknown): { key: string; values?: Record<string, unknown> } {
  if (error === 'AlreadyInstalled') return { key: `${kHints}.extensionAlreadyImported` };
  if (error === 'IncompatibleVimoApp') return { key: `${kHints}.appIncompatibleExtension` };
  if (isObject(error) && 'IncompatiblePlatform' in error) return { key: `${kHints}.platformIncompatibleExtension` };
  if (isObject(error) && isObject(error.InvalidExtension)) {
    const source = error.InvalidExtension.source;
    if (source === 'MissingPluginJson') return { key: `${kHints}.missingPluginJson` };
    if (isObject(source)) {
      for (const name of ['NoFileName', 'NonUtf8Encoding']) {
        if (name in source) return { key: `${kHints}.${lowerFirst(name)}`, values: asValues(source[name]) };
      }
      for (const name of ['ReadPluginJson', 'DecodePluginJson', 'ParseMinimumVimoVersion']) {
        if (name in source) return { key: `${kHints}.${lowerFirst(name)}` };
      }
      const inner = source.InvalidPluginJson;
      const kind = isObject(inner) && isObject(inner.source) ? inner.source.kind : undefined;
      if (isObject(kind)) {
        for (const name of kKinds) {
          if (name in kind) return { key: `${kHints}.${lowerFirst(name)}`, values: asValues(kind[name]) };
        }
      }
    }
  }
  return { key: `${kHints}.importFailed` };
}

function asValues(v: unknown): Record<string, unknown> | undefined {
  return isObject(v) ? v : undefined;
}

export function showInstallError(error: unknown): void {
  const { key, values } = installErrorText(error);
  useAppStore.getState().addError(i18next.t(key, values ?? {}), 'error');
}
