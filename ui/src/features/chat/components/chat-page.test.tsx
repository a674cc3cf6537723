import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { installTransport } from '@/lib/bridge/bridge';
import { provideChatWindowParts, type ChatInputBoxProps } from '@/lib/chat-window-parts';
import { installStoreServerSession } from '@/lib/server-session';
import { useAppStore } from '@/lib/stores/app-store';
import { useChatState } from '@/lib/stores/chat-state';
import { useConnectStore } from '@/lib/stores/connect-store';
import { CoreError, FakeTransport } from '@/testing/fake-transport';

import { createChatWindow } from '@/features/chat/lib/window-opener';

import { ChatPage } from './chat-page';

const kServer = { id: 's1', enabled: true, available: true, profile: { id: 'u' } };
const hit = (id: string, title: string) => ({ _id: id, _source: { id, title, created: new Date().toISOString() } });

// The launcher's pieces stand in as stubs: the input box keeps the inputs it was given.
let inputBox: ChatInputBoxProps | undefined;
provideChatWindowParts(() =>
  Promise.resolve({
    InputBox: (props: ChatInputBoxProps) => {
      inputBox = props;
      return <div data-testid="input-box" />;
    },
    SpeechPlaybackBar: () => <div data-testid="speech-bar" />,
  }),
);

let fake: FakeTransport;
beforeEach(() => {
  inputBox = undefined;
  vi.spyOn(console, 'error').mockImplementation(() => {});
  fake = new FakeTransport().on('chat_history', () => JSON.stringify({ hits: { hits: [hit('s1', 'First'), hit('s2', 'Second')] } }));
  installTransport(fake);
  installStoreServerSession();
  useConnectStore.setState({ currentService: kServer, serverList: [kServer] });
});
afterEach(() => {
  installTransport(null);
  useConnectStore.setState(useConnectStore.getInitialState());
  useAppStore.setState(useAppStore.getInitialState());
  useChatState.setState(useChatState.getInitialState());
});

const titles = () => screen.getAllByTestId('history-title').map((e) => e.textContent);

function rename(index: number, title: string) {
  const row = screen.getAllByTestId('history-row')[index]!;
  fireEvent.mouseEnter(row);
  fireEvent.click(within(row).getByTestId('history-menu-button'));
  fireEvent.click(screen.getByTestId('history-menu-rename'));
  const field = screen.getByTestId('history-rename');
  fireEvent.change(field, { target: { value: title } });
  fireEvent.keyDown(field, { key: 'Enter' });
}

describe('ChatPage', () => {
  it('lists the sessions of the current server and renames one', async () => {
    fake.on('update_session_chat', () => '{"result":"updated"}');
    render(<ChatPage />);
    await waitFor(() => expect(titles()).toEqual(['First', 'Second']));
    expect(fake.calls('chat_history')[0]?.args).toEqual({ serverId: 's1', from: 0, size: 100, query: '' });
    rename(1, 'Renamed');
    expect(titles()).toEqual(['First', 'Renamed']);
    await waitFor(() => expect(fake.calls('update_session_chat')[0]?.args).toEqual({ serverId: 's1', sessionId: 's2', title: 'Renamed' }));
  });

  it.each([
    ['the call fails', () => {
      throw new CoreError('no such session');
    }],
    ['the server answers that it did not take it', () => false],
  ])('a rename brings the old title back and says so when %s', async (_, answer) => {
    fake.on('update_session_chat', answer);
    render(<ChatPage />);
    await waitFor(() => expect(titles()).toEqual(['First', 'Second']));
    rename(0, 'Lost');
    await waitFor(() => expect(titles()).toEqual(['First', 'Second']));
    const toasts = useAppStore.getState().errors.map((e) => e.message);
    expect(toasts).toContain('The chat could not be renamed; its title is "First" again.');
  });

  it('deleting the active session makes the first remaining one active; a refused delete keeps the row', async () => {
    let refuse = true;
    fake.on('delete_session_chat', () => {
      if (refuse) throw new CoreError('server down');
      return '{"deleted":"s1"}';
    });
    render(<ChatPage />);
    await waitFor(() => expect(titles()).toEqual(['First', 'Second']));
    fireEvent.click(screen.getAllByTestId('history-row')[0]!);
    const remove = () => {
      fireEvent.click(within(screen.getAllByTestId('history-row')[0]!).getByTestId('history-menu-button'));
      fireEvent.click(screen.getByTestId('history-menu-delete'));
      fireEvent.click(screen.getByTestId('delete-chat-confirm'));
    };
    remove();
    await waitFor(() => expect(fake.calls('delete_session_chat')).toHaveLength(1));
    expect(titles()).toEqual(['First', 'Second']);
    refuse = false;
    remove();
    await waitFor(() => expect(titles()).toEqual(['Second']));
    expect(fake.calls('delete_session_chat')[1]?.args).toEqual({ serverId: 's1', sessionId: 's1' });
    expect(screen.getAllByTestId('history-row')[0]!.dataset.active).toBe('true');
  });

  it('hands the input box chat mode, its switches, and the chat view to send and stop', async () => {
    fake.on('chat_create', () => new Promise(() => {}));
    useConnectStore.setState({ currentAssistant: { _id: 'a1', _source: { id: 'a1', name: 'Helper' } } });
    render(<ChatPage />);
    await screen.findByTestId('input-box');
    const box = () => inputBox!;
    expect(box()).toMatchObject({ isChatMode: true, isChatPage: true, inputValue: '' });
    expect(box().hasModules).not.toHaveLength(2);
    act(() => box().tools!.toggleSearch());
    expect(box().tools).toMatchObject({ isSearchActive: true, isDeepThinkActive: false, isMCPActive: false, disabled: false });

    // An upload still running holds the message back; the text comes back into the box.
    useChatState.setState({ uploadAttachments: [{ uploading: true }] });
    act(() => box().onSend({ message: 'too early', attachments: [] }));
    expect(box().inputValue).toBe('too early');
    useChatState.setState({ uploadAttachments: [] });

    act(() => box().onSend({ message: 'hello', attachments: ['f1'] }));
    await waitFor(() => expect(fake.calls('chat_create')).toHaveLength(1));
    expect(fake.calls('chat_create')[0]?.args).toMatchObject({ message: 'hello', attachments: ['f1'], queryParams: { search: true } });
    await waitFor(() => expect(box().tools?.disabled).toBe(true));
    expect(box().inputValue).toBe('');
  });

  it('shows the speech bar while a reply is read aloud', async () => {
    render(<ChatPage />);
    await screen.findByTestId('input-box');
    expect(screen.queryByTestId('speech-bar')).toBeNull();
    act(() => useChatState.getState().setSynthesizeItem({ id: 'm1', content: 'read me' }));
    await screen.findByTestId('speech-bar');
    act(() => useChatState.getState().setSynthesizeItem(undefined));
    expect(screen.queryByTestId('speech-bar')).toBeNull();
  });

  it('shows no sessions while the current server is switched off', async () => {
    const off = { ...kServer, enabled: false };
    useConnectStore.setState({ currentService: off, serverList: [off] });
    render(<ChatPage />);
    await screen.findByTestId('empty-history');
    expect(fake.calls('chat_history')).toHaveLength(0);
  });
});

describe('chat window opener', () => {
  it('creates the window once and shows it on every press', async () => {
    let created = false;
    fake
      .on('shell_window_is_visible', () => {
        if (!created) throw new CoreError('no window `chat`');
        return false;
      })
      .on('shell_window_create', () => {
        created = true;
        return null;
      })
      .on('shell_window_show', () => null);
    await createChatWindow();
    await createChatWindow();
    expect(fake.calls('shell_window_create').map((c) => c.args)).toEqual([{ label: 'chat', width: 1000, height: 800 }]);
    expect(fake.calls('shell_window_show')).toHaveLength(2);
  });
});
