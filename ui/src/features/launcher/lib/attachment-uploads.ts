// The files a chat message will carry: added from paths (the file dialog or a screenshot),
// uploaded to the current server at once, removed by the user, sent by id with the next
// message.
//
// Every change to the list goes through the store by the entry's own id, so uploads that
// finish in any order never overwrite one another or bring back a removed entry. An upload
// whose entry is gone when its id arrives (removed by the user, the list closed or sent
// while it was still on its way) deletes its server copy then: nobody can send it any more.

import i18next from 'i18next';

import { errorMessage } from '@/lib/errors/error-message';
import { formatFileSize } from '@/lib/helpers/format';
import { NotAvailableError } from '@/lib/desktop-services';
import { namedCommand } from '@/lib/named-commands';
import { platformAdapter } from '@/lib/platform-adapter';
import { useAppStore } from '@/lib/stores/app-store';
import { useChatState, type Upload } from '@/lib/stores/chat-state';
import { useConnectStore } from '@/lib/stores/connect-store';

export interface UploadEntry extends Upload {
  id: string;
  path: string;
  name: string;
  size?: number;
  extname?: string;
  uploading?: boolean;
  uploaded?: boolean;
  uploadFailed?: boolean;
  attachmentId?: string;
  failedMessage?: string;
  // The server the file goes to (and is deleted from).
  serverId?: string;
}

export interface UploadLimits {
  maxSize: number;
  maxCount: number;
}

export const kDefaultLimits: UploadLimits = { maxSize: 1048576, maxCount: 6 };
export const kNoAttachmentId = 'Failed to get attachment id';

interface UploadSettings {
  enabled?: boolean;
  max_file_size_in_bytes?: unknown;
  max_file_count?: unknown;
}

const positive = (v: unknown): number | undefined => (typeof v === 'number' && Number.isFinite(v) && v > 0 ? v : undefined);

// The current assistant's limits, else the defaults.
export function uploadLimits(upload: UploadSettings | undefined): UploadLimits {
  if (!upload) return kDefaultLimits;
  return {
    maxSize: positive(upload.max_file_size_in_bytes) ?? kDefaultLimits.maxSize,
    maxCount: positive(upload.max_file_count) ?? kDefaultLimits.maxCount,
  };
}

export function currentUploadSettings(): UploadSettings | undefined {
  const source = useConnectStore.getState().currentAssistant?._source as { upload?: UploadSettings } | undefined;
  return source?.upload;
}

const kAlphabet = 'useandom-26T198340PX75pxJACKVERYMINDBUSHWOLF_GQZbfghjklqvwyzrict';
export function entryId(): string {
  return Array.from(crypto.getRandomValues(new Uint8Array(21)), (b) => kAlphabet[b & 63]).join('');
}

export const entriesOf = (): UploadEntry[] => useChatState.getState().uploadAttachments as UploadEntry[];

function update(id: string, change: Partial<UploadEntry>): boolean {
  let found = false;
  useChatState.setState((s) => ({
    uploadAttachments: s.uploadAttachments.map((u) => {
      if ((u as UploadEntry).id !== id) return u;
      found = true;
      return { ...u, ...change };
    }),
  }));
  return found;
}

// What the shell tells of a file; where this desktop cannot read file metadata, the name
// and extension come from the path and the size is left to the server to judge.
async function metadataOf(path: string): Promise<{ name: string; size?: number; extname?: string }> {
  const base = path.split(/[\\/]/).pop() ?? path;
  const dot = base.lastIndexOf('.');
  const fallback = { name: base, extname: dot > 0 ? base.slice(dot + 1) : '' };
  try {
    const meta = (await platformAdapter.getFileMetadata(path)) as { name?: unknown; size?: unknown; extname?: unknown } | null;
    return {
      name: typeof meta?.name === 'string' && meta.name ? meta.name : fallback.name,
      size: typeof meta?.size === 'number' ? meta.size : undefined,
      extname: typeof meta?.extname === 'string' ? meta.extname : fallback.extname,
    };
  } catch (error) {
    if (error instanceof NotAvailableError) return fallback;
    throw error;
  }
}

export interface AddOptions {
  limits?: UploadLimits;
  serverId?: string;
}

// Adds the files at `paths` in order and starts their uploads: a path already in the list
// is skipped; a file over the size limit, or beyond the count limit, is refused with a
// message. Returns the entries added.
export async function addAttachmentPaths(paths: string | readonly string[], options: AddOptions = {}): Promise<UploadEntry[]> {
  const limits = options.limits ?? uploadLimits(currentUploadSettings());
  const serverId = options.serverId ?? useConnectStore.getState().currentService?.id ?? '';
  const added: UploadEntry[] = [];
  const addError = useAppStore.getState().addError;
  let countRefused = false;
  for (const path of typeof paths === 'string' ? [paths] : paths) {
    if (typeof path !== 'string' || path === '') continue;
    if (entriesOf().some((e) => e.path === path) || added.some((e) => e.path === path)) continue;
    let meta;
    try {
      meta = await metadataOf(path);
    } catch (error) {
      addError(errorMessage(error));
      continue;
    }
    if (meta.size !== undefined && meta.size > limits.maxSize) {
      addError(i18next.t('search.input.uploadFileHints.maxSize', { 0: formatFileSize(limits.maxSize) }));
      continue;
    }
    // Counted against the list as it is now: another add may have run meanwhile.
    if (entriesOf().length + added.length >= limits.maxCount) {
      countRefused = true;
      continue;
    }
    const entry: UploadEntry = { ...meta, id: entryId(), path, serverId };
    added.push(entry);
  }
  if (countRefused) addError(i18next.t('search.input.uploadFileHints.maxCount', { 0: limits.maxCount }));
  if (added.length === 0) return added;
  useChatState.setState((s) => ({ uploadAttachments: [...s.uploadAttachments, ...added] }));
  for (const entry of added) void uploadEntry(entry.id);
  return added;
}

// Uploads one entry of the list (a no-op unless it is waiting for its upload).
export async function uploadEntry(id: string): Promise<void> {
  const entry = entriesOf().find((e) => e.id === id);
  if (!entry || entry.uploading || entry.uploaded || entry.uploadFailed) return;
  const serverId = entry.serverId ?? serverIdOf();
  update(id, { uploading: true });
  let ids: unknown;
  try {
    ids = await namedCommand('upload_attachment', { serverId, filePaths: [entry.path] });
  } catch (error) {
    update(id, { uploading: false, uploadFailed: true, failedMessage: failureText(error) });
    return;
  }
  const attachmentId = Array.isArray(ids) && typeof ids[0] === 'string' && ids[0] !== '' ? ids[0] : undefined;
  if (!attachmentId) {
    update(id, { uploading: false, uploadFailed: true, failedMessage: failureText(new Error(kNoAttachmentId)) });
    return;
  }
  if (!update(id, { uploading: false, uploaded: true, attachmentId })) deleteOnServer(serverId, attachmentId);
}

// Removes the entry `id`: its server copy is deleted now when it is there, or as soon as
// its upload finishes; a failed upload left nothing on the server.
export function removeAttachment(id: string): void {
  const entry = entriesOf().find((e) => e.id === id);
  if (!entry) return;
  useChatState.setState((s) => ({ uploadAttachments: s.uploadAttachments.filter((u) => (u as UploadEntry).id !== id) }));
  if (entry.uploaded && entry.attachmentId) deleteOnServer(entry.serverId ?? serverIdOf(), entry.attachmentId);
}

// The list closes: its entries go (an upload still on its way deletes its copy when it ends).
export function clearAttachments(): void {
  useChatState.setState({ uploadAttachments: [] });
}

function serverIdOf(): string {
  return useConnectStore.getState().currentService?.id ?? '';
}

function deleteOnServer(serverId: string, attachmentId: string): void {
  namedCommand('delete_attachment', { serverId, id: attachmentId }).catch((error: unknown) => {
    console.error('delete_attachment', error);
  });
}

function failureText(error: unknown): string {
  return error instanceof Error ? `Error: ${error.message}` : errorMessage(error);
}
