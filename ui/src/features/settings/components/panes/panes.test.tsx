import { fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { installTransport } from '@/lib/bridge/bridge';
import { useAppStore } from '@/lib/stores/app-store';
import { useExtensionsStore } from '@/lib/stores/extensions-store';
import { CoreError, FakeTransport } from '@/testing/fake-transport';

import { ApplicationsPane } from './applications-pane';
import { AiOverviewPane } from './ai-overview-pane';
import { FileSearchPane } from './file-search-pane';

const kConfig = { search_by: 'Name', search_paths: ['/home/a'], exclude_paths: [], file_types: ['.md', '.txt', '.pdf'] };

describe('settings panes that change what the core keeps', () => {
  let fake: FakeTransport;
  beforeEach(() => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    fake = new FakeTransport().on('get_file_system_config', () => kConfig).on('get_app_search_path', () => ['/opt/apps', '/usr/share/apps']);
    installTransport(fake);
  });
  afterEach(() => {
    installTransport(null);
    useAppStore.setState(useAppStore.getInitialState());
    useExtensionsStore.setState(useExtensionsStore.getInitialState());
  });

  it('file search: changes made while a call is on its way reach the core in order, ending on the last', async () => {
    let release!: () => void;
    const first = new Promise<void>((r) => (release = r));
    fake.on('set_file_system_config', () => (fake.calls('set_file_system_config').length === 1 ? first : null));
    render(<FileSearchPane />);
    const pane = await screen.findByTestId('file-search-pane');
    await within(pane).findByText('.pdf');
    const removeType = (type: string) => fireEvent.click(within(within(pane).getByText(type)).getByRole('button', { name: 'Remove' }));
    removeType('.md');
    removeType('.txt');
    removeType('.pdf');
    expect(fake.calls('set_file_system_config')).toHaveLength(1);
    release();
    await waitFor(() => expect(fake.calls('set_file_system_config')).toHaveLength(2));
    const sent = fake.calls('set_file_system_config').map((c) => (c.args.config as typeof kConfig).file_types);
    expect(sent).toEqual([['.txt', '.pdf'], []]);
    expect(useAppStore.getState().errors).toEqual([]);
  });

  it('file search: a refused record is shown and the pane goes back to the kept one', async () => {
    fake.on('set_file_system_config', () => {
      throw new CoreError('cannot write the settings file');
    });
    render(<FileSearchPane />);
    const pane = await screen.findByTestId('file-search-pane');
    fireEvent.click(within(await within(pane).findByText('.md')).getByRole('button', { name: 'Remove' }));
    await waitFor(() => expect(useAppStore.getState().errors.map((e) => e.message)).toEqual(['cannot write the settings file']));
    expect(within(pane).getByText('.md')).toBeTruthy();
  });

  it('file search: after a refusal the pane shows the record the core holds, which may be the refused one', async () => {
    let held = kConfig;
    fake.on('get_file_system_config', () => held).on('set_file_system_config', ({ config }) => {
      held = config as typeof kConfig;
      throw new CoreError('the crawl scope could not be set');
    });
    render(<FileSearchPane />);
    const pane = await screen.findByTestId('file-search-pane');
    fireEvent.click(within(await within(pane).findByText('.md')).getByRole('button', { name: 'Remove' }));
    await waitFor(() => expect(useAppStore.getState().errors.map((e) => e.message)).toEqual(['the crawl scope could not be set']));
    await waitFor(() => expect(fake.calls('get_file_system_config')).toHaveLength(2));
    await waitFor(() => expect(within(pane).queryByText('.md')).toBeNull());
  });

  it('applications: a folder the core refused to drop comes back, and the calls go out one after the other', async () => {
    let inFlight = 0;
    let most = 0;
    const slow = (refuse: boolean) => async () => {
      most = Math.max(most, ++inFlight);
      await new Promise((r) => setTimeout(r, 5));
      inFlight--;
      if (refuse) throw new CoreError('folder is in use');
      return null;
    };
    fake.on('remove_app_search_path', (args) => slow(args.searchPath === '/opt/apps')());
    render(<ApplicationsPane />);
    const list = await screen.findByTestId('directory-list');
    await within(list).findByText('/opt/apps');
    for (const path of ['/opt/apps', '/usr/share/apps']) {
      const row = within(list).getByText(path).parentElement!;
      fireEvent.click(within(row).getByRole('button', { name: 'Remove' }));
    }
    await waitFor(() => expect(fake.calls('remove_app_search_path')).toHaveLength(2));
    await waitFor(() => expect(useAppStore.getState().errors.map((e) => e.message)).toEqual(['folder is in use']));
    expect(within(list).getByText('/opt/apps')).toBeTruthy();
    expect(within(list).queryByText('/usr/share/apps')).toBeNull();
    expect(most).toBe(1);
  });

  it.each([
    ['Minimum results', 'aiOverviewMinQuantity', 1],
    ['Minimum query length', 'aiOverviewCharLen', 1],
    ['Delay \\(seconds\\)', 'aiOverviewDelay', 0],
  ] as const)('AI overview field %s stores nothing below its lower limit', async (label, field, min) => {
    render(<AiOverviewPane />);
    const input = await screen.findByRole('spinbutton', { name: new RegExp(label, 'i') });
    for (const text of ['', '0', '-3']) {
      fireEvent.change(input, { target: { value: text } });
      expect(useExtensionsStore.getState()[field]).toBe(min);
    }
    fireEvent.blur(input);
    expect((input as HTMLInputElement).value).toBe(String(min));
    fireEvent.change(input, { target: { value: '7' } });
    expect(useExtensionsStore.getState()[field]).toBe(7);
  });
});
