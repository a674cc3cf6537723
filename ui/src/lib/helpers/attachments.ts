import type { Upload } from '@/lib/stores/chat-state';

export const allAttachmentsUploaded = (uploads: readonly Upload[]) => uploads.length > 0 && uploads.every((u) => !u.uploading);
export const anyAttachmentUploading = (uploads: readonly Upload[]) => uploads.some((u) => u.uploading);
export const uploadedAttachmentIds = (uploads: readonly Upload[]) =>
  uploads.map((u) => u.attachmentId).filter((id): id is string => typeof id === 'string' && id !== '');
