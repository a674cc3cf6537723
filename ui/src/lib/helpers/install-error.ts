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

// A failed request to the store as the core sends it (the JSON form of its request
// error), in a few words.
function requestErrorText(error: unknown): string {
  if (error === 'ConnectionTimeout') return 'connection timed out';
  if (isObject(error)) {
    const failed = error.RequestFailed;
    if (isObject(failed) && typeof failed.status === 'number') return `HTTP status ${failed.status}`;
    for (const name of ['SendError', 'DecodeResponseError']) {
      const inner = error[name];
      if (isObject(inner) && typeof inner.source === 'string') return inner.source;
    }
  }
  return typeof error === 'string' ? error : JSON.stringify(error);
}

const sourceText = (v: unknown) => (isObject(v) && typeof v.source === 'string' ? v.source : JSON.stringify(v));

// The catalogue key and values for an extension-installation failure as the core
// sends it. The failures of a store installation say which step failed (the download,
// the package, saving it) with the core's reason; a text the core sends instead of a
// variant is shown as the reason; an unknown failure is "importFailed".
export function installErrorText(error: unknown): { key: string; values?: Record<string, unknown> } {
  if (error === 'AlreadyInstalled') return { key: `${kHints}.extensionAlreadyImported` };
  if (error === 'IncompatibleVimoApp') return { key: `${kHints}.appIncompatibleExtension` };
  if (isObject(error) && 'IncompatiblePlatform' in error) return { key: `${kHints}.platformIncompatibleExtension` };
  if (isObject(error) && 'DownloadFailure' in error) {
    const failure = error.DownloadFailure;
    return { key: 'settings.extensions.hints.downloadFailed', values: { reason: requestErrorText(isObject(failure) ? failure.source : failure) } };
  }
  if (isObject(error) && 'ZipArchiveDecodingError' in error) {
    return { key: 'settings.extensions.hints.packageUnreadable', values: { reason: sourceText(error.ZipArchiveDecodingError) } };
  }
  if (isObject(error) && 'IoError' in error) {
    return { key: 'settings.extensions.hints.installFailed', values: { reason: sourceText(error.IoError) } };
  }
  if (isObject(error) && isObject(error.NotFound) && typeof error.NotFound.id === 'string') {
    return { key: 'settings.extensions.hints.notInStore', values: { id: error.NotFound.id } };
  }
  if (typeof error === 'string' && error !== '' && error !== 'MissingPluginJson') {
    return { key: 'settings.extensions.hints.installFailed', values: { reason: error } };
  }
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
