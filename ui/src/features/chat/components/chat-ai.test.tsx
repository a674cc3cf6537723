import { act, render, screen, waitFor } from '@testing-library/react';
import { createRef } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { installTransport } from '@/lib/bridge/bridge';
import type { ChatViewHandle } from '@/lib/chat-view';
import { installServerSession } from '@/lib/invoke-command';
import { installStoreServerSession } from '@/lib/server-session';
import { useAppStore } from '@/lib/stores/app-store';
import { useAuthStore } from '@/lib/stores/auth-store';
import { useChatState } from '@/lib/stores/chat-state';
import { useConnectStore } from '@/lib/stores/connect-store';
import { CoreError, FakeTransport } from '@/testing/fake-transport';

import { ChatAI } from './chat-ai';

const kServer = { id: 'srv', name: 'S', enabled: true, available: true, profile: { name: 'u' } };

// A command that stays open until the test ends it, like `chat_create` while the core
// forwards the stream.
function pending() {
  let finish: (value?: unknown) => void = () => {};
  let fail: (error: unknown) => void = () => {};
  const promise = new Promise((resolve, reject) => {
    finish = resolve;
    fail = reject;
  });
  return { promise, finish, fail };
}

const chunk = (type: string, text: string, message = 'm1', session = 's1') => JSON.stringify({ reply_to_message: message, session_id: session, chunk_type: type, message_chunk: text });
const opening = (message = 'm1', session = 's1', text = 'hi') => JSON.stringify({ _id: session, result: 'created', payload: { id: message, session_id: session, message: text, type: 'user' } });

describe('the chat view', () => {
  let fake: FakeTransport;
  let reply: ReturnType<typeof pending>;
  let clientId = '';
  const handle = createRef<ChatViewHandle>();
  const emit = (line: string) => act(() => Promise.resolve(fake.emit(clientId, line)));
  const calls = (cmd: string) => fake.calls(cmd).map((c) => c.args);

  beforeEach(() => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    reply = pending();
    fake = new FakeTransport()
      .on('chat_create', (args) => {
        clientId = String(args.clientId);
        return reply.promise;
      })
      .on('chat_chat', (args) => {
        clientId = String(args.clientId);
        return reply.promise;
      })
      .on('cancel_session_chat', () => '{}')
      .on('close_session_chat', () => '{}')
      .on('chat_history', () => JSON.stringify({ hits: { hits: [] } }));
    installTransport(fake);
    installStoreServerSession();
    useConnectStore.setState({ currentService: kServer, serverList: [kServer], connectionTimeout: 120, currentAssistant: { _id: 'a1', _source: { name: 'Helper' } } });
    useAppStore.setState({ isDesktop: true });
    useAuthStore.setState({ isCurrentLogin: true });
  });
  afterEach(() => {
    installTransport(null);
    installServerSession(null);
    useConnectStore.setState(useConnectStore.getInitialState());
    useChatState.setState(useChatState.getInitialState());
    useAppStore.setState(useAppStore.getInitialState());
  });

  // The send stays open while its reply streams: it is started, not awaited.
  const send = (message: string) =>
    act(() => {
      void handle.current?.init({ message });
      return Promise.resolve();
    });

  it('sends a first message with its client id and query parameters and shows the streamed reply', async () => {
    render(<ChatAI ref={handle} />);
    await send('hi');
    await waitFor(() => expect(calls('chat_create')).toHaveLength(1));
    expect(calls('chat_create')[0]).toMatchObject({
      serverId: 'srv',
      message: 'hi',
      attachments: [],
      queryParams: { search: false, deep_thinking: false, mcp: false, datasource: '', mcp_servers: '', assistant_id: 'a1' },
    });
    expect(clientId).toMatch(/^chat-stream-search-chat-\d+$/);
    expect(useChatState.getState().curChatEnd).toBe(false);

    await emit(opening());
    await emit(chunk('response', 'Hello <think>hm'));
    await emit(chunk('response', '</think>**world**'));
    await emit(chunk('response', ' ignored', 'other-message'));
    await emit(chunk('reply_end', ''));
    await act(() => Promise.resolve(reply.finish('done')));

    expect(await screen.findByText('world')).toHaveProperty('tagName', 'STRONG');
    expect(screen.getByTestId('user-message').textContent).toContain('hi');
    expect(screen.getByTestId('step-think').textContent).toBeTruthy();
    expect(screen.queryByText(/ignored/)).toBeNull();
    expect(useChatState.getState().curChatEnd).toBe(true);
    expect(useChatState.getState().hasActiveChat).toBe(true);
  });

  it('ends the send when the command fails, so the next send goes out', async () => {
    render(<ChatAI ref={handle} />);
    fake.on('chat_create', (args) => {
      clientId = String(args.clientId);
      throw new CoreError('Rate limited');
    });
    await send('first');
    await waitFor(() => expect(useChatState.getState().curChatEnd).toBe(true));
    expect(useAppStore.getState().errors.map((e) => e.message)).toContain('chat_create: Rate limited');
    // The failed send's listener is gone: a late line changes nothing.
    const failedId = clientId;
    await act(() => Promise.resolve(fake.emit(failedId, opening())));
    expect(screen.queryByTestId('user-message')).toBeNull();

    fake.on('chat_create', (args) => {
      clientId = String(args.clientId);
      return reply.promise;
    });
    await send('second');
    await waitFor(() => expect(calls('chat_create')).toHaveLength(2));
    expect(calls('chat_create')[1]).toMatchObject({ message: 'second' });
  });

  it('refuses empty sends, sends while a reply runs, and sends without a server', async () => {
    render(<ChatAI ref={handle} />);
    await send('');
    // Only the header's lists are loaded; nothing is sent.
    expect(fake.requests.filter((r) => r.cmd.startsWith('chat_'))).toEqual(fake.calls('chat_history'));
    expect(useChatState.getState().curChatEnd).toBe(true);

    await send('one');
    await waitFor(() => expect(calls('chat_create')).toHaveLength(1));
    await send('two');
    expect(calls('chat_create')).toHaveLength(1);
    expect(useAppStore.getState().errors.map((e) => e.message)).toContain('Please wait for the current conversation to complete');

    await act(() => handle.current?.cancelChat() ?? Promise.resolve());
    useConnectStore.setState({ currentService: {} });
    await send('three');
    expect(calls('chat_create')).toHaveLength(1);
    expect(useChatState.getState().curChatEnd).toBe(true);
  });

  it('a stopped send whose command returns late does not end the next send', async () => {
    render(<ChatAI ref={handle} />);
    const first = reply;
    await send('one');
    await waitFor(() => expect(calls('chat_create')).toHaveLength(1));
    await act(() => handle.current?.cancelChat() ?? Promise.resolve());
    expect(useChatState.getState().curChatEnd).toBe(true);

    reply = pending();
    await send('two');
    await waitFor(() => expect(calls('chat_create')).toHaveLength(2));
    await act(() => Promise.resolve(first.finish('late')));
    expect(useChatState.getState().curChatEnd).toBe(false);
  });

  it('times out a silent server from the send on, and after the last chunk, cancelling with the message id', async () => {
    useConnectStore.setState({ connectionTimeout: 0.2 });
    render(<ChatAI ref={handle} />);
    // Nothing at all arrives: the watchdog runs from the send.
    await send('silent');
    expect(await screen.findByText('Request timed out. Please try again later.')).toBeTruthy();
    expect(useChatState.getState().curChatEnd).toBe(true);

    // One chunk, then nothing. A longer limit, so that the earlier message is seen gone
    // before this send's own watchdog can fire on a busy machine.
    useConnectStore.setState({ connectionTimeout: 2 });
    reply = pending();
    await send('again');
    await waitFor(() => expect(calls('chat_create')).toHaveLength(2));
    expect(screen.queryByText('Request timed out. Please try again later.')).toBeNull();
    await emit(opening('m7', 's7'));
    await emit(chunk('response', 'part', 'm7', 's7'));
    await waitFor(() => expect(calls('cancel_session_chat')).toContainEqual({ serverId: 'srv', sessionId: 's7', queryParams: { message_id: 'm7' } }));
    expect(screen.getByText('Request timed out. Please try again later.')).toBeTruthy();
  });

  it('selecting a session cancels the running reply, closes the old session and shows the new one', async () => {
    fake
      .on('open_session_chat', (args) => JSON.stringify({ _id: args.sessionId, _source: { id: args.sessionId, title: 'Old talk' } }))
      .on('session_chat_history', () =>
        JSON.stringify({ hits: { hits: [{ _id: 'u1', _source: { type: 'user', message: 'earlier question' } }, { _id: 'r1', _source: { type: 'assistant', message: 'earlier answer' } }] } }),
      );
    render(<ChatAI ref={handle} />);
    await send('hi');
    await waitFor(() => expect(calls('chat_create')).toHaveLength(1));
    await emit(opening());

    await act(() => handle.current?.onSelectChat({ _id: 's2' }) ?? Promise.resolve());
    expect(calls('cancel_session_chat')).toEqual([{ serverId: 'srv', sessionId: 's1', queryParams: { message_id: 'm1' } }]);
    expect(calls('close_session_chat')).toEqual([{ serverId: 'srv', sessionId: 's1' }]);
    expect(calls('open_session_chat')).toEqual([{ serverId: 'srv', sessionId: 's2' }]);
    expect(await screen.findByText('earlier answer')).toBeTruthy();
    expect(useConnectStore.getState().currentSessionId).toBe('s2');
    expect(useChatState.getState().curChatEnd).toBe(true);

    // The next message continues the selected session.
    reply = pending();
    await send('more');
    await waitFor(() => expect(calls('chat_chat')).toHaveLength(1));
    expect(calls('chat_chat')[0]).toMatchObject({ sessionId: 's2', message: 'more' });
  });
});
