import { waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import '@/app/i18n';
import { installTransport } from '@/lib/bridge/bridge';
import { installServerSession } from '@/lib/invoke-command';
import { platformAdapter } from '@/lib/platform-adapter';
import { useAppStore } from '@/lib/stores/app-store';
import { useChatState } from '@/lib/stores/chat-state';
import { FakeTransport } from '@/testing/fake-transport';

import { addAttachmentPaths, clearAttachments, entriesOf, removeAttachment, uploadLimits, type UploadLimits } from './attachment-uploads';

// A reply the test releases when it wants: uploads finish in the order a test chooses.
function gate<T>() {
  let open!: (value: T) => void;
  const promise = new Promise<T>((resolve) => (open = resolve));
  return { promise, open };
}

const kLimits: UploadLimits = { maxSize: 100, maxCount: 3 };
const errors = () => useAppStore.getState().errors.map((e) => e.message);
const entry = (path: string) => entriesOf().find((e) => e.path === path);

describe('attachment uploads', () => {
  let fake: FakeTransport;
  let replies: Map<string, ReturnType<typeof gate<unknown>>>;
  let sizes: Record<string, number>;

  beforeEach(() => {
    replies = new Map();
    sizes = {};
    fake = new FakeTransport()
      .on('upload_attachment', (args) => {
        const path = (args.filePaths as string[])[0]!;
        const g = gate<unknown>();
        replies.set(path, g);
        return g.promise;
      })
      .on('delete_attachment', (args) => ({ _id: args.id, result: 'deleted' }));
    installTransport(fake);
    installServerSession({ currentServer: () => ({ id: 'srv', profile: {} }), server: () => ({ id: 'srv', profile: {} }), signOut: () => {} });
    vi.spyOn(platformAdapter, 'getFileMetadata').mockImplementation((path: string) => {
      const name = path.split('/').pop()!;
      return Promise.resolve({ name, size: sizes[path] ?? 10, extname: name.split('.').pop() }) as never;
    });
    for (const level of ['error', 'log', 'info'] as const) vi.spyOn(console, level).mockImplementation(() => {});
    useChatState.setState({ uploadAttachments: [] });
    useAppStore.setState({ errors: [] });
  });
  afterEach(() => {
    vi.restoreAllMocks();
    installServerSession(null);
  });

  const answer = (path: string, ids: string[] | null) => replies.get(path)!.open(ids ? { acknowledged: true, attachments: ids } : { acknowledged: false });

  it('two uploads at once finish in either order, each into its own entry', async () => {
    await addAttachmentPaths(['/f/a.txt', '/f/b.txt'], { limits: kLimits, serverId: 'srv' });
    await waitFor(() => expect(replies.size).toBe(2));
    expect(entriesOf().map((e) => e.uploading)).toEqual([true, true]);
    answer('/f/b.txt', ['id-b']);
    await waitFor(() => expect(entry('/f/b.txt')?.uploaded).toBe(true));
    answer('/f/a.txt', ['id-a']);
    await waitFor(() => expect(entry('/f/a.txt')?.uploaded).toBe(true));
    expect(entriesOf().map((e) => [e.name, e.attachmentId, e.uploading])).toEqual([
      ['a.txt', 'id-a', false],
      ['b.txt', 'id-b', false],
    ]);
  });

  it('removing an entry mid-upload deletes its server copy once the id arrives, and it stays removed', async () => {
    await addAttachmentPaths(['/f/a.txt', '/f/b.txt'], { limits: kLimits, serverId: 'srv' });
    await waitFor(() => expect(replies.size).toBe(2));
    removeAttachment(entry('/f/a.txt')!.id);
    expect(fake.calls('delete_attachment')).toHaveLength(0);
    answer('/f/b.txt', ['id-b']);
    answer('/f/a.txt', ['id-a']);
    await waitFor(() => expect(fake.calls('delete_attachment').map((c) => c.args)).toEqual([{ serverId: 'srv', id: 'id-a' }]));
    expect(entriesOf().map((e) => e.name)).toEqual(['b.txt']);

    // The list closed with an upload on its way: that copy goes too; a sent one would not.
    await addAttachmentPaths('/f/c.txt', { limits: kLimits, serverId: 'srv' });
    await waitFor(() => expect(replies.has('/f/c.txt')).toBe(true));
    clearAttachments();
    answer('/f/c.txt', ['id-c']);
    await waitFor(() => expect(fake.calls('delete_attachment').map((c) => c.args.id)).toEqual(['id-a', 'id-c']));
    expect(entriesOf()).toEqual([]);
  });

  it('removing an uploaded entry deletes it at once; a failed one calls nobody', async () => {
    await addAttachmentPaths(['/f/ok.txt', '/f/bad.txt'], { limits: kLimits, serverId: 'srv' });
    await waitFor(() => expect(replies.size).toBe(2));
    answer('/f/ok.txt', ['id-ok']);
    answer('/f/bad.txt', null);
    await waitFor(() => expect(entry('/f/bad.txt')?.uploadFailed).toBe(true));
    expect(entry('/f/bad.txt')?.failedMessage).toBe('Error: Failed to get attachment id');
    await waitFor(() => expect(entry('/f/ok.txt')?.uploaded).toBe(true));
    removeAttachment(entry('/f/bad.txt')!.id);
    expect(fake.calls('delete_attachment')).toHaveLength(0);
    removeAttachment(entry('/f/ok.txt')!.id);
    await waitFor(() => expect(fake.calls('delete_attachment').map((c) => c.args.id)).toEqual(['id-ok']));
  });

  it('enforces the limits: the same path once, the size to the byte, and the count with a message', async () => {
    sizes = { '/f/big': 101, '/f/exact': 100 };
    await addAttachmentPaths(['/f/a', '/f/a', '/f/big', '/f/exact'], { limits: kLimits, serverId: 'srv' });
    expect(entriesOf().map((e) => e.path)).toEqual(['/f/a', '/f/exact']);
    expect(errors()).toEqual(['The file size cannot exceed 100 B.']);
    await addAttachmentPaths(['/f/a', '/f/c', '/f/d'], { limits: kLimits, serverId: 'srv' });
    expect(entriesOf().map((e) => e.path)).toEqual(['/f/a', '/f/exact', '/f/c']);
    expect(errors()[0]).toBe('At most 3 files can be attached.');
  });

  it('a refused upload fails its entry with the reason', async () => {
    installServerSession({ currentServer: () => ({ id: 'srv' }), server: () => ({ id: 'srv' }), signOut: () => {} });
    await addAttachmentPaths('/f/a', { limits: kLimits, serverId: 'srv' });
    await waitFor(() => expect(entry('/f/a')?.uploadFailed).toBe(true));
    expect(entry('/f/a')?.failedMessage).toBe('Error: This command requires authentication');
  });

  it.each([
    [undefined, { maxSize: 1048576, maxCount: 6 }],
    [{ enabled: true, max_file_size_in_bytes: 2048, max_file_count: 2 }, { maxSize: 2048, maxCount: 2 }],
    [{ enabled: true, max_file_size_in_bytes: 'big', max_file_count: 0 }, { maxSize: 1048576, maxCount: 6 }],
  ])('limits of %j', (upload, limits) => expect(uploadLimits(upload)).toEqual(limits));
});
