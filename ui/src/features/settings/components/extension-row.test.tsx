import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { resetPendingCommands } from '@/features/settings/hooks/use-command-ready';
import { refreshHotkeyRefusals, resetExtensionsTab, useExtensionsTab } from '@/features/settings/hooks/use-extensions-tab';
import { installTransport } from '@/lib/bridge/bridge';
import { useAppStore } from '@/lib/stores/app-store';
import { useExtensionsStore } from '@/lib/stores/extensions-store';
import { CoreError, FakeTransport } from '@/testing/fake-transport';

import { ExtensionDetail } from './extension-detail';
import { ExtensionRow } from './extension-row';

const kRecord = { id: 'ext1', name: 'Notes', type: 'command', developer: 'dev', enabled: true, alias: 'n' };

describe('an extension row', () => {
  let fake: FakeTransport;
  beforeEach(() => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    resetPendingCommands();
    fake = new FakeTransport().on('pending_commands', () => []).on('is_extension_compatible', () => true);
    installTransport(fake);
  });
  afterEach(() => {
    installTransport(null);
    resetExtensionsTab();
    useAppStore.setState(useAppStore.getInitialState());
    useExtensionsStore.setState(useExtensionsStore.getInitialState());
  });

  it('a switch the core refused goes back on, with the failure shown', async () => {
    fake.on('disable_extension', () => {
      throw new CoreError('extension is busy');
    });
    render(<ExtensionRow record={kRecord} level={1} />);
    const toggle = screen.getByTestId('extension-switch');
    await waitFor(() => expect(toggle.hasAttribute('disabled')).toBe(false));
    fireEvent.click(toggle);
    await waitFor(() => expect(useAppStore.getState().errors.map((e) => e.message)).toEqual(['extension is busy']));
    expect(toggle.getAttribute('aria-checked')).toBe('true');
    expect(useExtensionsStore.getState().disabledExtensions).toEqual([]);
  });

  it('alias changes typed while one is on its way reach the core in order, ending on the last', async () => {
    let release!: () => void;
    const first = new Promise<void>((r) => (release = r));
    fake.on('set_extension_alias', () => (fake.calls('set_extension_alias').length === 1 ? first : null));
    render(<ExtensionRow record={kRecord} level={1} />);
    const field = screen.getByPlaceholderText('Add alias');
    await waitFor(() => expect(field.hasAttribute('disabled')).toBe(false));
    for (const text of ['no', 'not', 'note']) fireEvent.change(field, { target: { value: text } });
    release();
    await waitFor(() => expect(fake.calls('set_extension_alias')).toHaveLength(2));
    expect(fake.calls('set_extension_alias').map((c) => c.args.alias)).toEqual(['no', 'note']);
    expect((field as HTMLInputElement).value).toBe('note');
  });

  it('a hotkey the desktop refused is shown on its row with the reason, until one registers', async () => {
    let refusals = [{ bundleId: { developer: 'dev', extension_id: 'ext1', sub_extension_id: null }, hotkey: 'ctrl+r', reason: '`ctrl+r` is held by another program' }];
    fake.on('list_hotkey_refusals', () => refusals).on('register_extension_hotkey', () => {
      refusals = [];
    });
    render(<ExtensionRow record={{ ...kRecord, hotkey: 'ctrl+r' }} level={1} />);
    render(<ExtensionRow record={{ ...kRecord, id: 'ext2', name: 'Other' }} level={1} />);
    await refreshHotkeyRefusals();

    const problems = await screen.findAllByTestId('hotkey-problem');
    expect(problems.map((p) => p.textContent)).toEqual(['Not registered (ctrl+r): `ctrl+r` is held by another program']);
    const [field] = screen.getAllByTestId('hotkey-input');
    expect(field!.getAttribute('aria-invalid')).toBe('true');

    await waitFor(() => expect(field!.getAttribute('tabindex')).toBe('0'));
    fireEvent.focus(field!);
    fireEvent.keyDown(field!, { key: 'F6', code: 'F6' });
    fireEvent.blur(field!);
    await waitFor(() => expect(screen.queryByTestId('hotkey-problem')).toBeNull());
    expect(fake.calls('register_extension_hotkey')[0]?.args).toMatchObject({ hotkey: 'F6' });
  });

  it('the detail uninstalls only once the user confirms, and Cancel removes nothing', async () => {
    fake.on('uninstall_extension', () => null);
    useExtensionsTab.setState({ activeExtension: kRecord, extensions: [kRecord] });
    render(<ExtensionDetail />);
    const chooseUninstall = async () => {
      fireEvent.click(screen.getByRole('button', { name: 'More' }));
      const item = screen.getByRole('button', { name: 'Uninstall' });
      await waitFor(() => expect(item.hasAttribute('disabled')).toBe(false));
      fireEvent.click(item);
      expect((await screen.findByTestId('confirm-uninstall')).textContent).toContain('Notes');
    };
    await chooseUninstall();
    expect(fake.calls('uninstall_extension')).toHaveLength(0);
    fireEvent.click(screen.getByRole('button', { name: /^Cancel/ }));
    await waitFor(() => expect(screen.queryByTestId('confirm-uninstall')).toBeNull());
    expect(fake.calls('uninstall_extension')).toHaveLength(0);
    expect(useExtensionsTab.getState().activeExtension?.id).toBe('ext1');

    await chooseUninstall();
    fireEvent.click(screen.getByTestId('confirm-delete'));
    await waitFor(() => expect(fake.calls('uninstall_extension').map((c) => c.args)).toEqual([{ developer: 'dev', extensionId: 'ext1' }]));
    await waitFor(() => expect(useExtensionsTab.getState().extensions).toEqual([]));
  });
});
