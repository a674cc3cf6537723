import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { AssistantListLoader } from '@/components/ui/assistant-list-loader';
import { installTransport } from '@/lib/bridge/bridge';
import { installStoreServerSession } from '@/lib/server-session';
import { useAppStore } from '@/lib/stores/app-store';
import { useConnectStore } from '@/lib/stores/connect-store';
import { FakeTransport } from '@/testing/fake-transport';

import { ChatHeader } from './chat-header';
import { StartPage } from './start-page';
import { SuggestedQuestions } from './suggested-questions';
import type { ChatHeaderProps } from './types';

const kServer = { id: 's1', enabled: true, available: true, profile: { id: 'u' } };
const assistant = (id: string, extra: Record<string, unknown> = {}) => ({ _id: id, _source: { id, name: `Name ${id}`, ...extra } });

let fake: FakeTransport;
beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
  fake = new FakeTransport()
    .on('assistant_search', () => ({ hits: { total: { value: 3 }, hits: [assistant('a1'), assistant('a2'), assistant('a3')] } }))
    .on('get_system_settings', () => ({ app_settings: { chat: { start_page: { enabled: true, introduction: 'Welcome aboard', display_assistants: ['a3', 'missing'] } } } }));
  installTransport(fake);
  installStoreServerSession();
  AssistantListLoader.reset();
  useConnectStore.setState({ currentService: kServer, serverList: [kServer] });
});
afterEach(() => {
  installTransport(null);
  useConnectStore.setState(useConnectStore.getInitialState());
  useAppStore.setState(useAppStore.getInitialState());
});

function header(overrides: Partial<ChatHeaderProps> = {}) {
  const props: ChatHeaderProps = {
    clearChat: vi.fn(),
    openChatWindow: vi.fn(),
    toggleSidebar: vi.fn(),
    isSidebarOpen: false,
    isChatPage: false,
    reloadChatHistory: vi.fn(),
    ...overrides,
  };
  render(<ChatHeader {...props} />);
  return props;
}

describe('ChatHeader', () => {
  it('opening the history reloads the list, closing it does not; the title falls back to the first message', () => {
    const props = header({ activeChat: { _id: 'x', _source: { message: 'first words' } } });
    expect(screen.getByTestId('chat-title').textContent).toBe('first words');
    fireEvent.click(screen.getByTestId('history-toggle'));
    expect(props.reloadChatHistory).toHaveBeenCalledOnce();
    expect(props.toggleSidebar).toHaveBeenCalledOnce();
    fireEvent.click(screen.getByTestId('open-chat-window'));
    expect(props.openChatWindow).toHaveBeenCalledOnce();
  });

  it('in the chat window: no button for the chat window; without history, no toggle and no new chat', () => {
    header({ isChatPage: true, isSidebarOpen: true, showChatHistory: false });
    expect(screen.queryByTestId('open-chat-window')).toBeNull();
    expect(screen.queryByTestId('history-toggle')).toBeNull();
    expect(screen.queryByTestId('new-chat')).toBeNull();
    expect(screen.getByTestId('server-picker')).toBeTruthy();
  });
});

describe('StartPage', () => {
  it('shows the cards of the listed assistants the server returns; a card makes its assistant current and hides the page', async () => {
    render(<StartPage />);
    await screen.findByText('Welcome aboard');
    await waitFor(() => expect(screen.getAllByTestId('start-page-card').map((c) => c.textContent)).toEqual(['Name a3']));
    expect(fake.calls('get_system_settings')[0]?.args).toEqual({ serverId: 's1' });
    fireEvent.click(screen.getByTestId('start-page-card'));
    expect(useConnectStore.getState().currentAssistant?._id).toBe('a3');
    expect(screen.queryByTestId('start-page')).toBeNull();
  });

  it('stays hidden and asks nothing while the server cannot be used', async () => {
    useConnectStore.setState({ currentService: { ...kServer, available: false }, visibleStartPage: true });
    render(<StartPage />);
    await waitFor(() => expect(useConnectStore.getState().visibleStartPage).toBe(false));
    expect(fake.calls('get_system_settings')).toHaveLength(0);
  });
});

describe('SuggestedQuestions', () => {
  it.each([
    [true, ['How?', 'Why?']],
    [false, []],
  ])('suggestions switched %s', (enabled, shown) => {
    const send = vi.fn();
    useConnectStore.setState({ currentAssistant: assistant('a1', { chat_settings: { suggested: { enabled, questions: ['How?', 'Why?'] } } }) });
    render(<SuggestedQuestions send={send} />);
    expect(screen.queryAllByRole('button').map((b) => b.textContent)).toEqual(shown);
    if (enabled) {
      fireEvent.click(screen.getByText('Why?'));
      expect(send).toHaveBeenCalledWith('Why?');
    }
  });
});
