import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { AssistantListLoader } from '@/components/ui/assistant-list-loader';
import { installTransport } from '@/lib/bridge/bridge';
import { installStoreServerSession } from '@/lib/server-session';
import { useAppStore } from '@/lib/stores/app-store';
import { useAuthStore } from '@/lib/stores/auth-store';
import { useChatState } from '@/lib/stores/chat-state';
import { useConnectStore, type Server } from '@/lib/stores/connect-store';
import { useSearchStore } from '@/lib/stores/search-store';
import { FakeTransport } from '@/testing/fake-transport';

import { AssistantPicker } from './assistant-picker';
import { followServerList, ServerPicker } from './server-picker';
import { displayedAssistants } from './start-page';

const server = (id: string, fields: Partial<Server> = {}): Server => ({ id, name: `Server ${id}`, endpoint: `http://${id}`, enabled: true, available: true, profile: { id: 'u' }, ...fields });
const assistant = (n: number) => ({ _id: `a${n}`, _source: { id: `a${n}`, name: `Assistant ${n}` } });

// The assistant search of a server with `count` assistants, answering the page asked for.
function assistantSearch(count: number) {
  return (args: Record<string, unknown>) => {
    const params = args.queryParams as string[];
    const number = (name: string) => Number(params.find((p) => p.startsWith(`${name}=`))?.split('=')[1] ?? 0);
    const from = number('from');
    const all = Array.from({ length: count }, (_, i) => assistant(i + 1));
    return { hits: { total: { value: count }, hits: all.slice(from, from + number('size')) } };
  };
}

let fake: FakeTransport;
beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
  fake = new FakeTransport().on('assistant_search', assistantSearch(12));
  installTransport(fake);
  installStoreServerSession();
  AssistantListLoader.reset();
});
afterEach(() => {
  installTransport(null);
  useConnectStore.setState(useConnectStore.getInitialState());
  useAppStore.setState(useAppStore.getInitialState());
  useAuthStore.setState(useAuthStore.getInitialState());
  useSearchStore.setState(useSearchStore.getInitialState());
  useChatState.setState(useChatState.getInitialState());
});

describe('AssistantListLoader', () => {
  it('asks for the page and the listed ids, each id encoded', async () => {
    useConnectStore.setState({ currentService: server('s1') });
    await new AssistantListLoader({ keyword: 'kw', assistantIDs: ['x/1', 'y z'] }).fetchAssistant({ pageSize: 10, current: 3 });
    expect(fake.calls('assistant_search')[0]?.args).toEqual({
      serverId: 's1',
      queryParams: ['from=20', 'size=10', 'query=kw', 'fuzziness=5', 'filter=enabled:true', 'filter=id:x%2F1', 'filter=id:y%20z'],
    });
  });

  it('makes the first assistant current on another server, keeps the chosen one on the same, clears it on failure', async () => {
    useConnectStore.setState({ currentService: server('s1'), currentAssistant: assistant(7) });
    const loader = new AssistantListLoader();
    await loader.fetchAssistant({ pageSize: 5, current: 1 });
    expect(useConnectStore.getState().currentAssistant?._id).toBe('a7');
    useConnectStore.setState({ currentService: server('s2') });
    await loader.fetchAssistant({ pageSize: 5, current: 1 });
    expect(useConnectStore.getState().currentAssistant?._id).toBe('a1');
    fake.on('assistant_search', () => {
      throw new Error('down');
    });
    expect(await loader.fetchAssistant({ pageSize: 5, current: 1 })).toEqual({ total: 0, list: [] });
    expect(useConnectStore.getState().currentAssistant).toBeNull();
  });

  it('asks nothing while the current server cannot be used', async () => {
    useConnectStore.setState({ currentService: server('s1', { available: false }) });
    expect(await new AssistantListLoader().fetchAssistant({ pageSize: 5, current: 1 })).toEqual({ total: 0, list: [] });
    expect(fake.calls('assistant_search')).toHaveLength(0);
  });
});

describe('AssistantPicker', () => {
  it('pages through 12 assistants five at a time, and the keys pick one', async () => {
    useConnectStore.setState({ currentService: server('s1') });
    render(<AssistantPicker />);
    await waitFor(() => expect(screen.getByTestId('assistant-name').textContent).toBe('Assistant 1'));
    fireEvent.click(screen.getByText('Assistant 1'));
    const popover = await screen.findByTestId('assistant-popover');
    await waitFor(() => expect(within(popover).getByTestId('assistant-total').textContent).toBe('AI Assistant（12）'));
    expect(within(popover).getByTestId('assistant-page').textContent).toBe('1 / 3');
    fireEvent.click(within(popover).getByRole('button', { name: 'next page' }));
    await waitFor(() => expect(within(popover).getByTestId('assistant-page').textContent).toBe('2 / 3'));
    expect(within(popover).getAllByTestId('assistant-row').map((r) => r.textContent)).toEqual(['Assistant 6', 'Assistant 7', 'Assistant 8', 'Assistant 9', 'Assistant 10']);
    act(() => void fireEvent.keyDown(window, { key: 'ArrowDown' }));
    act(() => void fireEvent.keyDown(window, { key: 'ArrowDown' }));
    act(() => void fireEvent.keyDown(window, { key: 'Enter' }));
    expect(useConnectStore.getState().currentAssistant?._id).toBe('a7');
    expect(screen.queryByTestId('assistant-popover')).toBeNull();
  });
});

describe('ServerPicker', () => {
  it('follows the server list: a still usable server stays without clearing the chat; an unusable one gives way to the last usable', () => {
    const clearChat = vi.fn();
    useConnectStore.setState({ currentService: server('s1') });
    useChatState.setState({ messages: 'kept' });
    followServerList([server('s1', { name: 'renamed' }), server('s2')], clearChat);
    expect(useConnectStore.getState().currentService.name).toBe('renamed');
    expect(clearChat).not.toHaveBeenCalled();
    expect(useChatState.getState().messages).toBe('kept');

    followServerList([server('s1', { available: false }), server('s2'), server('s3', { public: false, profile: null }), server('s4', { enabled: false })], clearChat);
    expect(useConnectStore.getState().currentService.id).toBe('s3');
    expect(clearChat).toHaveBeenCalledOnce();
    expect(useChatState.getState().messages).toBe('');
    expect(useAppStore.getState().endpoint).toBe('http://s3');
    expect(useAuthStore.getState().isCurrentLogin).toBe(false);

    followServerList([server('s4', { enabled: false })], clearChat);
    expect(useConnectStore.getState().currentService).toEqual({});
  });

  it('switches to the server a hand-over names when it is usable, and leaves a disabled one alone', async () => {
    const clearChat = vi.fn();
    useConnectStore.setState({ currentService: server('s1'), serverList: [server('s1'), server('s2'), server('off', { enabled: false })] });
    useSearchStore.setState({ targetServerId: 'off' });
    render(<ServerPicker clearChat={clearChat} />);
    expect(useSearchStore.getState().targetServerId).toBe('off');
    expect(useConnectStore.getState().currentService.id).toBe('s1');
    act(() => void useSearchStore.setState({ targetServerId: 's2' }));
    await waitFor(() => expect(useConnectStore.getState().currentService.id).toBe('s2'));
    expect(useSearchStore.getState().targetServerId).toBeUndefined();
    expect(clearChat).toHaveBeenCalledOnce();
  });
});

describe('start page', () => {
  it('shows the listed assistants the server returns, in its order', () => {
    const list = [assistant(1), assistant(2), assistant(3)];
    expect(displayedAssistants(list, { display_assistants: ['a3', 'gone', 'a1'] }).map((a) => a._id)).toEqual(['a1', 'a3']);
    expect(displayedAssistants(list, undefined)).toEqual([]);
  });
});
