import { render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { AssistantListLoader } from '@/components/ui/assistant-list-loader';
import { installTransport } from '@/lib/bridge/bridge';
import { installStoreServerSession } from '@/lib/server-session';
import { useAppStore } from '@/lib/stores/app-store';
import { useConnectStore } from '@/lib/stores/connect-store';
import { useExtensionsStore } from '@/lib/stores/extensions-store';
import { CoreError, FakeTransport } from '@/testing/fake-transport';

import { LinkedAssistantPane } from './linked-assistant-pane';

const kServer = { id: 's1', name: 'One', enabled: true, available: true, profile: { id: 'u' } };
const kHits = { hits: { total: { value: 2 }, hits: [{ _id: 'a1', _source: { id: 'a1', name: 'First' } }, { _id: 'a2', _source: { id: 'a2', name: 'Second' } }] } };

// The settings window's page: its current server is the pane's choice.
window.history.replaceState(null, '', '/ui/settings');

let fake: FakeTransport;
beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
  fake = new FakeTransport().on('assistant_search', () => kHits);
  installTransport(fake);
  installStoreServerSession();
  AssistantListLoader.reset();
});
afterEach(() => {
  installTransport(null);
  useConnectStore.setState(useConnectStore.getInitialState());
  useExtensionsStore.setState(useExtensionsStore.getInitialState());
  useAppStore.setState(useAppStore.getInitialState());
});

describe('linked-assistant pane', () => {
  it('asks the chosen server for its assistants and replaces a stored one it no longer lists by the first', async () => {
    useConnectStore.setState({ serverList: [kServer, { ...kServer, id: 'off', enabled: false }] });
    useExtensionsStore.setState({ aiOverviewServer: kServer, aiOverviewAssistant: { id: 'gone' } });
    render(<LinkedAssistantPane feature="aiOverview" />);
    await waitFor(() => expect((useExtensionsStore.getState().aiOverviewAssistant as { id?: string } | undefined)?.id).toBe('a1'));
    expect(fake.calls('assistant_search')[0]?.args).toEqual({ serverId: 's1', queryParams: ['from=0', 'size=100', 'fuzziness=5', 'filter=enabled:true'] });
    expect(useConnectStore.getState().cloudSelectService.id).toBe('s1');
  });

  it('makes no request without a usable server, and reports a failed one', async () => {
    useConnectStore.setState({ serverList: [{ ...kServer, available: false }] });
    const { unmount } = render(<LinkedAssistantPane feature="quickAiAccess" />);
    await screen.findByTestId('linked-assistant-quickAiAccess');
    expect(fake.calls('assistant_search')).toHaveLength(0);
    unmount();

    fake.on('assistant_search', () => {
      throw new CoreError('server down');
    });
    useConnectStore.setState({ serverList: [kServer] });
    render(<LinkedAssistantPane feature="quickAiAccess" />);
    await waitFor(() => expect(useAppStore.getState().errors.map((e) => e.message)).toContain('Failed to fetch assistants: server down'));
    expect(useExtensionsStore.getState().quickAiAccessAssistant).toBeUndefined();
  });
});
