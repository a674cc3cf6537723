import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { installTransport } from '@/lib/bridge/bridge';
import { installServerSession } from '@/lib/invoke-command';
import { installStoreServerSession } from '@/lib/server-session';
import { useAppStore } from '@/lib/stores/app-store';
import { useChatState } from '@/lib/stores/chat-state';
import { useConnectStore } from '@/lib/stores/connect-store';
import { CoreError, FakeTransport } from '@/testing/fake-transport';

import { ChatMessage } from './chat-message';
import { MessageActions } from './message-actions';

const kServer = { id: 'srv', enabled: true, available: true, profile: { name: 'u' } };
const userMessage = { _id: 'u1', _source: { type: 'user', message: 'see files', attachments: ['a1', 'a2'] } };

describe('a user message', () => {
  let fake: FakeTransport;
  beforeEach(() => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    fake = new FakeTransport();
    installTransport(fake);
    installStoreServerSession();
    useConnectStore.setState({ currentService: kServer, serverList: [kServer] });
  });
  afterEach(() => {
    installTransport(null);
    installServerSession(null);
    useConnectStore.setState(useConnectStore.getInitialState());
    useAppStore.setState(useAppStore.getInitialState());
  });

  it('shows its attachments read back by their ids', async () => {
    fake.on('get_attachment_by_ids', () => ({ hits: { hits: [{ _source: { id: 'a1', name: 'report.pdf', size: 2048, icon: 'pdf' } }, { _source: { id: 'a2', name: 'notes.txt', size: 10, icon: 'txt' } }] } }));
    render(<ChatMessage message={userMessage} />);
    expect(await screen.findByText('report.pdf')).toBeTruthy();
    expect(screen.getByText('notes.txt')).toBeTruthy();
    expect(screen.getByText('PDF · 2.0 KB')).toBeTruthy();
    expect(fake.calls('get_attachment_by_ids').map((c) => c.args)).toEqual([{ serverId: 'srv', attachments: ['a1', 'a2'] }]);
  });

  it('leaves the row empty and shows the failure', async () => {
    fake.on('get_attachment_by_ids', () => {
      throw new CoreError('gone');
    });
    render(<ChatMessage message={userMessage} />);
    await waitFor(() => expect(useAppStore.getState().errors.map((e) => e.message)).toEqual(['get_attachment_by_ids: gone']));
    expect(screen.queryByTestId('message-attachments')).toBeNull();
    expect(screen.getByTestId('user-message').textContent).toContain('see files');
  });
});

describe('read aloud', () => {
  afterEach(() => {
    window.history.replaceState(null, '', '/');
    useConnectStore.setState(useConnectStore.getInitialState());
    useAppStore.setState(useAppStore.getInitialState());
    useChatState.setState(useChatState.getInitialState());
  });

  // The speech bar plays the product server's voice in whichever window shows the reply.
  it.each(['/ui', '/ui/chat'])('hands the reply to the speech bar in the window at %s', (route) => {
    window.history.replaceState(null, '', route);
    useAppStore.setState({ isDesktop: true });
    useConnectStore.setState({ currentService: { id: 'default_vimo_server', enabled: true, available: true } });
    render(<MessageActions id="m1" content="read me" />);
    fireEvent.click(screen.getByTestId('read-aloud'));
    expect(useChatState.getState().synthesizeItem).toEqual({ id: 'm1', content: 'read me' });
    expect(screen.getByTestId('read-aloud').getAttribute('aria-pressed')).toBe('true');
  });
});
