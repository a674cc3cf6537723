import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import i18next from 'i18next';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { resetPendingCommands } from '@/features/settings/hooks/use-command-ready';
import { installTransport } from '@/lib/bridge/bridge';
import { useAppStore } from '@/lib/stores/app-store';
import { useConnectStore } from '@/lib/stores/connect-store';
import { useShortcutsStore } from '@/lib/stores/shortcuts-store';
import { CoreError, FakeTransport } from '@/testing/fake-transport';

import { SettingsPage } from './settings-page';

const emitted = (fake: FakeTransport, event: string) => fake.calls('shell_emit').filter((c) => c.args.event === event).map((c) => c.args.payload);

describe('the settings window', () => {
  let fake: FakeTransport;
  beforeEach(() => {
    vi.spyOn(console, 'log').mockImplementation(() => {});
    vi.spyOn(console, 'error').mockImplementation(() => {});
    window.history.replaceState(null, '', '/ui/settings');
    resetPendingCommands();
    fake = new FakeTransport()
      .on('pending_commands', () => ['list_extensions', 'enable_extension'])
      .on('shell_autostart_is_enabled', () => false)
      .on('get_current_shortcut', () => 'ctrl+shift+space')
      .on('unregister_shortcut', () => null)
      .on('change_shortcut', () => null)
      .on('shell_tray_set', () => null)
      .on('shell_emit', () => null)
      .on('shell_process_exit', () => null)
      .on('show_check', () => null)
      .on('update_app_lang', () => null)
      .on('list_vimo_servers', () => [])
      .on('get_allow_self_signature', () => true)
      .on('get_local_query_source_weight', () => 2)
      .on('set_local_query_source_weight', () => null)
      .on('is_extension_compatible', () => true);
    installTransport(fake);
  });
  afterEach(() => {
    installTransport(null);
    window.history.replaceState(null, '', '/');
    useAppStore.setState(useAppStore.getInitialState());
    useConnectStore.setState(useConnectStore.getInitialState());
    useShortcutsStore.setState(useShortcutsStore.getInitialState());
  });

  it('builds the tray menu once the shortcut is known, in the current language, and answers its items', async () => {
    render(<SettingsPage />);
    await waitFor(() => expect(fake.calls('shell_tray_set')).toHaveLength(1));
    const menu = fake.calls('shell_tray_set')[0]!.args.menu as { id?: string; text?: string; accelerator?: string }[];
    expect(menu.map((i) => i.text ?? '-')).toEqual(['Show Vimo', '-', 'Settings...', 'Check for Updates', '-', 'Quit Vimo']);
    expect(menu[0]!.accelerator).toBe('ctrl+shift+space');

    // The root layout switches the catalogue when the language changes.
    await act(() => i18next.changeLanguage('zh'));
    await waitFor(() => expect(fake.calls('shell_tray_set').length).toBeGreaterThan(1));
    const zh = fake.calls('shell_tray_set').at(-1)!.args.menu as { text?: string }[];
    expect(zh[0]!.text).toBe('显示 Vimo');
    await act(() => i18next.changeLanguage('en'));

    act(() => fake.emit('tray-menu-click', { id: 'check_update' }));
    await waitFor(() => expect(emitted(fake, 'check-update')).toHaveLength(1));
    expect(fake.calls('show_check')).toHaveLength(1);
    act(() => fake.emit('tray-menu-click', { id: 'quit' }));
    await waitFor(() => expect(fake.calls('shell_process_exit')[0]?.args).toEqual({ code: 0 }));
  });

  it('follows "tab_index" only for its five tabs, and announces its stores', async () => {
    render(<SettingsPage />);
    act(() => fake.emit('tab_index', 'connect'));
    await screen.findByTestId('server-settings');
    act(() => fake.emit('tab_index', ''));
    expect(screen.getByTestId('settings-page').dataset.tab).toBe('connect');
    act(() => useConnectStore.getState().setSearchDelay(0));
    await waitFor(() => expect(emitted(fake, 'change-connect-store').at(-1)).toMatchObject({ searchDelay: 0 }));
  });

  it('records a shortcut and saves it; refuses a reserved one', async () => {
    render(<SettingsPage />);
    await screen.findByText('Space');
    fireEvent.click(screen.getByTestId('shortcut-edit'));
    expect(fake.calls('unregister_shortcut')).toHaveLength(1);
    for (const code of ['ControlLeft', 'KeyC']) fireEvent.keyDown(window, { code });
    fireEvent.click(screen.getByTestId('shortcut-save'));
    expect(fake.calls('change_shortcut')).toHaveLength(0);
    for (const code of ['KeyC']) fireEvent.keyUp(window, { code });
    for (const code of ['ShiftLeft', 'KeyK']) fireEvent.keyDown(window, { code });
    fireEvent.click(screen.getByTestId('shortcut-save'));
    await waitFor(() => expect(fake.calls('change_shortcut')[0]?.args).toEqual({ key: 'Control+Shift+K' }));
  });

  it('refuses system and taken letters in the advanced tab, and sends the weight as a number', async () => {
    render(<SettingsPage />);
    fireEvent.click(screen.getByTestId('tab-advanced'));
    const field = await screen.findByTestId('letter-newSession');
    fireEvent.change(field, { target: { value: 'k' } });
    fireEvent.change(field, { target: { value: 'T' } });
    const messages = useAppStore.getState().errors.map((e) => e.message);
    expect(messages).toEqual(['T is already used by Switch mode', 'K is a system shortcut key']);
    expect(useShortcutsStore.getState().newSession).toBe('N');
    await waitFor(() => expect(useConnectStore.getState().allowSelfSignature).toBe(true));
    fireEvent.click(screen.getByTestId('local-weight'));
    fireEvent.click(screen.getByRole('option', { name: 'Low' }));
    await waitFor(() => expect(fake.calls('set_local_query_source_weight')[0]?.args).toEqual({ value: 0.5 }));
  });

  it('puts a switch the core refused back on the kept value and shows why', async () => {
    fake.on('change_autostart', () => {
      throw new CoreError('autostart is not supported here');
    });
    fake.on('set_allow_self_signature', () => {
      throw new CoreError('settings file is read-only');
    });
    fake.on('set_local_query_source_weight', () => {
      throw new CoreError('weight refused');
    });
    render(<SettingsPage />);
    const autostart = await screen.findByTestId('autostart-switch');
    await waitFor(() => expect(fake.calls('shell_autostart_is_enabled')).toHaveLength(1));
    await waitFor(() => expect(autostart.getAttribute('aria-checked')).toBe('false'));
    fireEvent.click(autostart);
    await waitFor(() => expect(useAppStore.getState().errors.map((e) => e.message)).toEqual(['autostart is not supported here']));
    expect(autostart.getAttribute('aria-checked')).toBe('false');

    fireEvent.click(screen.getByTestId('tab-advanced'));
    const selfSigned = await screen.findByTestId('self-signature-switch');
    await waitFor(() => expect(selfSigned.getAttribute('aria-checked')).toBe('true'));
    fireEvent.click(selfSigned);
    await waitFor(() => expect(useAppStore.getState().errors[0]?.message).toBe('settings file is read-only'));
    expect(useConnectStore.getState().allowSelfSignature).toBe(true);
    expect(selfSigned.getAttribute('aria-checked')).toBe('true');

    await waitFor(() => expect(fake.calls('get_local_query_source_weight')).toHaveLength(1));
    fireEvent.click(screen.getByTestId('local-weight'));
    fireEvent.click(screen.getByRole('option', { name: 'Low' }));
    await waitFor(() => expect(useAppStore.getState().errors[0]?.message).toBe('weight refused'));
    expect(screen.getByTestId('local-weight').textContent).toContain('High');
  });

  it('a failed server refresh stops the spinner, its toast names the server, and the server turns red', async () => {
    const server = { id: 's1', name: 'Team', enabled: true, public: true, available: true };
    fake.on('list_vimo_servers', () => [server]).on('refresh_vimo_server_info', () => {
      throw new CoreError('server unreachable');
    });
    useConnectStore.setState({ cloudSelectService: server });
    render(<SettingsPage />);
    act(() => fake.emit('tab_index', 'connect'));
    const refresh = await screen.findByTestId('server-refresh');
    // A warning toast says nothing about the server.
    act(() => useAppStore.getState().addError('K is a system shortcut key', 'warning'));
    fireEvent.click(refresh);
    await waitFor(() => expect(fake.calls('refresh_vimo_server_info')).toHaveLength(1));
    await waitFor(() => expect(useAppStore.getState().errors[0]).toMatchObject({ message: 'refresh_vimo_server_info: server unreachable', serverId: 's1' }));
    await waitFor(() => expect(refresh.querySelector('.animate-spin')).toBeNull());
    // The failure is the selected server's own: its entry turns red without waiting for the list.
    await waitFor(() => expect(screen.getByTestId('server-entry').querySelector('[role="status"]')?.className).toContain('bg-red-500'));
  });

  it('shows the extension list as not available while the core lacks it', async () => {
    render(<SettingsPage />);
    fireEvent.click(screen.getByTestId('tab-extensions'));
    expect((await screen.findByTestId('not-ready-hint')).textContent).toBe('Not available in this version yet');
  });
});
