import { act, fireEvent, render, screen, within, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { installTransport } from '@/lib/bridge/bridge';
import { provideChatView } from '@/lib/chat-view';
import type { QueryHit } from '@/lib/commands/search/query-vimo-fusion';
import { useAppStore } from '@/lib/stores/app-store';
import { useConnectStore } from '@/lib/stores/connect-store';
import { useExtensionsStore } from '@/lib/stores/extensions-store';
import { useSearchStore } from '@/lib/stores/search-store';
import { CoreError, FakeTransport } from '@/testing/fake-transport';

import { LauncherPage } from './launcher-page';

// The app layer hands the chat view over; the launcher's tests stop where the chat begins.
provideChatView(() => Promise.resolve(() => <div data-testid="chat-ai" />));

const app = (title: string, score: number, source = 'Applications'): QueryHit => ({
  source: { type: 'local', id: source, name: source },
  score,
  document: { id: `/usr/share/applications/${title}.desktop`, title, icon: `/icons/${title}.png`, category: 'Application', source: { name: source }, on_opened: { Application: { app_path: `/usr/bin/${title}` } } },
});
const calculator: QueryHit = {
  source: { type: 'local', id: 'Calculator', name: 'Calculator' },
  score: 2000,
  document: { id: 'Calculator', category: 'Calculator', source: { name: 'Calculator' }, payload: { query: { type: 'sum', value: '1+2' }, result: { value: '3', toEn: 'three', toZh: '三' } } },
};

const input = () => screen.getByTestId<HTMLTextAreaElement>('search-input');
const type = (text: string) => fireEvent.change(input(), { target: { value: text } });
const key = (k: string, init: KeyboardEventInit = {}) => act(() => void fireEvent.keyDown(document.activeElement ?? window, { key: k, ...init }));
const selectedTitle = () => screen.queryByRole('option', { selected: true })?.textContent ?? null;

describe('LauncherPage', () => {
  let fake: FakeTransport;
  let hits: QueryHit[];
  beforeEach(() => {
    hits = [app('Terminal', 0.5), app('Text Editor', 0.9), app('Files', 0.7, 'File Search')];
    fake = new FakeTransport()
      .on('query_vimo_fusion', () => ({ failed: [], hits, total_hits: hits.length }))
      .on('hide_vimo', () => null);
    installTransport(fake);
    useConnectStore.setState({ searchDelay: 0 });
    vi.spyOn(console, 'log').mockImplementation(() => {});
    vi.spyOn(console, 'error').mockImplementation(() => {});
  });
  afterEach(() => {
    installTransport(null);
    useConnectStore.setState(useConnectStore.getInitialState());
    useSearchStore.setState(useSearchStore.getInitialState());
    useAppStore.setState({ errors: [], isPinned: false, language: 'en' });
  });

  async function searchFor(text: string) {
    render(<LauncherPage />);
    type(text);
    await waitFor(() => expect(selectedTitle()).not.toBeNull());
    // What Tab and the action menu act on.
    await waitFor(() => expect(useSearchStore.getState().selectedSearchContent).toBeDefined());
  }

  it('sends one request for quick typing, for the last text only', async () => {
    useConnectStore.setState({ searchDelay: 30 });
    render(<LauncherPage />);
    type('abc');
    type('abcd');
    await screen.findAllByRole('option');
    expect(fake.calls('query_vimo_fusion').map((r) => r.args)).toEqual([{ from: 0, size: 10, queryStrings: { query: 'abcd' }, queryTimeout: 500 }]);
  });

  it('groups by source with headers, settles on the first hit and moves with the keys', async () => {
    await searchFor('t');
    expect(screen.getAllByTestId('group-header').map((h) => h.textContent)).toEqual([
      expect.stringContaining('Applications'),
      expect.stringContaining('File Search'),
    ]);
    expect(screen.getAllByRole('option').map((o) => o.textContent)).toEqual([
      expect.stringContaining('Text Editor'),
      expect.stringContaining('Terminal'),
      expect.stringContaining('Files'),
    ]);
    expect(selectedTitle()).toContain('Text Editor');
    key('ArrowUp');
    expect(selectedTitle()).toContain('Files');
    key('ArrowDown');
    expect(selectedTitle()).toContain('Text Editor');
    key('ArrowDown', { ctrlKey: true });
    expect(selectedTitle()).toContain('Files');
    // Application icons come through the shell's local-file addresses.
    const icon = screen.getAllByRole('option')[0]!.querySelector('img');
    expect(icon?.getAttribute('src')).toContain(encodeURIComponent('/icons/Text Editor.png'));
  });

  it('shows no headers for five groups', async () => {
    hits = ['A', 'B', 'C', 'D', 'E'].map((s, i) => app(`t${s}`, 1 - i / 10, s));
    await searchFor('t');
    expect(screen.queryAllByTestId('group-header')).toHaveLength(0);
  });

  it('opens the selected hit with Enter through the core and hides the window; a failure is a toast', async () => {
    fake.on('open', () => null);
    await searchFor('t');
    key('Enter');
    await waitFor(() => expect(fake.calls('hide_vimo')).toHaveLength(1));
    expect(fake.calls('open')[0]?.args).toEqual({ onOpened: { Application: { app_path: '/usr/bin/Text Editor' } }, extraArgs: null });

    fake.on('open', () => {
      throw new CoreError('this command is not available yet');
    });
    key('ArrowDown');
    key('Enter');
    await waitFor(() => expect(useAppStore.getState().errors[0]?.message).toBe('open:this command is not available yet'));
    expect(fake.calls('hide_vimo')).toHaveLength(1);
  });

  it('opens the third hit with the modifier and 3', async () => {
    fake.on('open', () => null);
    await searchFor('t');
    key('Control', { ctrlKey: true });
    key('3', { ctrlKey: true });
    await waitFor(() => expect(fake.calls('open')).toHaveLength(1));
    expect(fake.calls('open')[0]?.args.onOpened).toEqual({ Application: { app_path: '/usr/bin/Files' } });
  });

  it('enters the source page with Tab and comes back with Backspace in the empty input', async () => {
    await searchFor('t');
    key('Tab');
    expect(await screen.findByTestId('source-page')).toBeTruthy();
    expect(screen.getByTestId('footer-source').textContent).toBe('Applications');
    await waitFor(() => expect(fake.calls('query_vimo_fusion').at(-1)?.args.queryStrings).toEqual({ query: 't', datasource: '', querysource: 'Applications' }));
    act(() => {
      input().focus();
      input().setSelectionRange(0, 0);
    });
    key('Backspace');
    expect(screen.queryByTestId('source-page')).toBeNull();
  });

  it('Tab does nothing on a calculator hit', async () => {
    hits = [calculator];
    await searchFor('1+2');
    key('Tab');
    expect(screen.queryByTestId('source-page')).toBeNull();
  });

  it('the action menu of a calculator hit copies the answer with Enter', async () => {
    hits = [calculator];
    const writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    await searchFor('1+2');
    key('k', { ctrlKey: true });
    const menu = await screen.findByTestId('action-menu');
    expect(within(menu).getAllByTestId('action-menu-entry').map((e) => e.textContent)).toEqual([
      expect.stringContaining('Copy Answer'),
      expect.stringContaining('Copy Answer (in Word)'),
      expect.stringContaining('Copy Question and Answer'),
    ]);
    key('Enter');
    await waitFor(() => expect(writeText).toHaveBeenCalledWith('3'));
    await waitFor(() => expect(useAppStore.getState().errors[0]).toMatchObject({ message: 'Copy Success', type: 'info' }));
    expect(writeText).toHaveBeenCalledTimes(1);
  });

  it('a click on a row leaves the focus in the input', async () => {
    await searchFor('t');
    act(() => input().focus());
    const row = screen.getAllByRole('option')[1]!;
    const allowed = fireEvent.mouseDown(row);
    expect(allowed).toBe(false);
  });

  it('shows the start page for an empty text', async () => {
    await searchFor('t');
    type('');
    expect(await screen.findByTestId('start-page')).toBeTruthy();
  });
  describe('AI overview', () => {
    const serverHits = Array.from({ length: 5 }, (_, i): QueryHit => ({
      source: { type: 'vimo-servers', id: 'srv', name: 'Server' },
      score: 1 - i / 10,
      document: { id: `d${i}`, title: `Doc ${i}`, source: { name: 'Docs' }, url: `https://example.com/${i}` },
    }));
    beforeEach(() => {
      hits = serverHits;
      useSearchStore.setState({ enabledAiOverview: true });
      useExtensionsStore.setState({ aiOverviewServer: { id: 'srv' }, aiOverviewAssistant: { _id: 'asst' }, aiOverviewDelay: 0.05 });
      fake.on('ask_ai', ({ clientId }) => {
        setTimeout(() => {
          fake.emit(String(clientId), JSON.stringify({ _id: 'session-1' }));
          fake.emit(String(clientId), JSON.stringify({ session_id: 'other', chunk_type: 'response', message_chunk: 'not mine' }));
          fake.emit(String(clientId), JSON.stringify({ session_id: 'session-1', chunk_type: 'response', message_chunk: '  ' }));
          fake.emit(String(clientId), JSON.stringify({ session_id: 'session-1', chunk_type: 'response', message_chunk: 'Five docs agree.' }));
        }, 0);
        return null;
      });
    });
    afterEach(() => useExtensionsStore.setState(useExtensionsStore.getInitialState()));

    it('asks about a long enough search of the servers after the delay and shows the answer first', async () => {
      await searchFor('quarterly report');
      const card = await screen.findByTestId('ai-overview-card');
      expect(card.textContent).toContain('Five docs agree.');
      expect(card.textContent).not.toContain('not mine');
      const ask = fake.calls('ask_ai')[0]!.args;
      expect({ ...ask, message: (JSON.parse(String(ask.message)) as { query: string }).query }).toMatchObject({ message: 'quarterly report', serverId: 'srv', assistantId: 'asst' });
      expect(String(ask.clientId)).toMatch(/^ai-overview-client-id-./);
      expect(screen.getAllByTestId('search-group')[0]!.dataset.group).toBe('AI Overview');
    });

    it('a text cleared before the delay shows the start page and asks nothing', async () => {
      useExtensionsStore.setState({ aiOverviewDelay: 1 });
      render(<LauncherPage />);
      type('quarterly report');
      await screen.findAllByTestId('search-hit');
      type('');
      await screen.findByTestId('start-page');
      await new Promise((resolve) => setTimeout(resolve, 1100));
      expect(fake.calls('ask_ai')).toHaveLength(0);
      expect(screen.queryByTestId('ai-overview-card')).toBeNull();
    });
  });
  describe('Quick AI Access', () => {
    const assistantHit: QueryHit = {
      source: { type: 'vimo-servers', id: 'srv', name: 'Server' },
      score: 3,
      document: { id: 'asst-1', title: 'Helper', type: 'AI Assistant', source: { name: 'Assistants' } },
    };
    beforeEach(() => {
      hits = [assistantHit, app('Terminal', 0.5)];
      fake.on('ask_ai', ({ clientId }) => {
        setTimeout(() => {
          fake.emit(String(clientId), JSON.stringify({ _id: 'session-9' }));
          fake.emit(String(clientId), JSON.stringify({ session_id: 'session-9', chunk_type: 'response', message_chunk: 'Answer.' }));
          fake.emit(String(clientId), JSON.stringify({ session_id: 'session-9', chunk_type: 'reply_end', message_chunk: '' }));
        }, 0);
        return null;
      });
    });
    afterEach(() => useExtensionsStore.setState(useExtensionsStore.getInitialState()));

    it('Tab on an assistant hit, a question and Enter ask that assistant; modifier+Enter continues in the chat', async () => {
      await searchFor('help');
      expect(selectedTitle()).toContain('Helper');
      key('Tab');
      await screen.findByTestId('quick-ai-page');
      expect(input().value).toBe('');
      type('what is up');
      fireEvent.keyDown(input(), { key: 'Enter' });
      // The answer's card shows before the answer streams in.
      await waitFor(() => expect(screen.getByTestId('ai-answer').textContent).toContain('Answer.'));
      expect(fake.calls('ask_ai').map((r) => r.args)).toMatchObject([{ message: 'what is up', serverId: 'srv', assistantId: 'asst-1' }]);
      expect(String(fake.calls('ask_ai')[0]!.args.clientId)).toMatch(/^quick-ai-access-client-id-./);
      key('Enter', { ctrlKey: true });
      await waitFor(() => expect(screen.getByTestId('search-chat-container').dataset.mode).toBe('chat'));
      expect(useSearchStore.getState().askAiSessionId).toBe('session-9');
    });

    it('a second question never shows the first one’s answer, however late the first stream runs', async () => {
      const streams: string[] = [];
      fake.on('ask_ai', ({ clientId }) => {
        streams.push(String(clientId));
        return null;
      });
      const say = (stream: string, session: string, text: string) => {
        fake.emit(stream, JSON.stringify({ _id: session }));
        fake.emit(stream, JSON.stringify({ session_id: session, chunk_type: 'response', message_chunk: text }));
      };
      await searchFor('help');
      key('Tab');
      await screen.findByTestId('quick-ai-page');
      type('first');
      fireEvent.keyDown(input(), { key: 'Enter' });
      await waitFor(() => expect(streams).toHaveLength(1));
      type('second');
      fireEvent.keyDown(input(), { key: 'Enter' });
      await waitFor(() => expect(streams).toHaveLength(2));
      expect(streams[0]).not.toBe(streams[1]);
      act(() => say(streams[1]!, 'session-2', 'Second answer.'));
      act(() => say(streams[0]!, 'session-1', 'First answer.'));
      act(() => fake.emit(streams[1]!, JSON.stringify({ session_id: 'session-2', chunk_type: 'reply_end', message_chunk: '' })));
      await waitFor(() => expect(screen.getByTestId('ai-answer').textContent).toContain('Second answer.'));
      expect(screen.getByTestId('ai-answer').textContent).not.toContain('First');
      key('Enter', { ctrlKey: true });
      await waitFor(() => expect(useSearchStore.getState().askAiSessionId).toBe('session-2'));
    });

    it('switched off, shows no hint and modifier+Enter does nothing', async () => {
      useExtensionsStore.setState({ disabledExtensions: ['QuickAIAccess'] });
      await searchFor('help');
      expect(screen.queryByTestId('ask-ai-hint')).toBeNull();
      key('Enter', { ctrlKey: true });
      expect(useSearchStore.getState().goAskAi).toBe(false);
      expect(fake.calls('ask_ai')).toHaveLength(0);
    });
  });
});
