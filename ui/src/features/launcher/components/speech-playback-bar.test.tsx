import { render, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { installTransport } from '@/lib/bridge/bridge';
import { useAppStore } from '@/lib/stores/app-store';
import { useChatState } from '@/lib/stores/chat-state';
import { CoreError, FakeTransport } from '@/testing/fake-transport';

import { SpeechPlaybackBar } from './speech-playback-bar';

// A media source that opens as soon as an element takes its address, with one buffer that
// keeps what it is given.
class FakeBuffer extends EventTarget {
  mode = 'segments';
  updating = false;
  readonly appended: number[][] = [];
  appendBuffer(data: Uint8Array) {
    this.appended.push([...data]);
  }
}
class FakeMediaSource extends EventTarget {
  static last: FakeMediaSource | null = null;
  readyState = 'open';
  buffer = new FakeBuffer();
  ended = false;
  constructor() {
    super();
    FakeMediaSource.last = this;
  }
  addSourceBuffer() {
    return this.buffer;
  }
  endOfStream() {
    this.ended = true;
  }
}

describe('SpeechPlaybackBar', () => {
  let fake: FakeTransport;
  beforeEach(() => {
    vi.stubGlobal('MediaSource', FakeMediaSource);
    URL.createObjectURL = () => 'blob:speech';
    URL.revokeObjectURL = () => {};
    vi.spyOn(HTMLMediaElement.prototype, 'pause').mockImplementation(() => {});
    for (const level of ['error', 'log', 'info'] as const) vi.spyOn(console, level).mockImplementation(() => {});
    fake = new FakeTransport();
    installTransport(fake);
    useAppStore.setState({ errors: [] });
  });
  afterEach(() => {
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
    useChatState.setState({ synthesizeItem: undefined });
  });

  const play = () => {
    useChatState.setState({ synthesizeItem: { id: 'm1', content: 'Read me' } });
    render(<SpeechPlaybackBar />);
    FakeMediaSource.last!.dispatchEvent(new Event('sourceopen'));
  };

  it('appends the streamed chunks in order and ends the stream when the call returns', async () => {
    fake.on('synthesize', ({ clientId }) => {
      fake.emit(String(clientId), [1, 2]);
      fake.emit(String(clientId), [3]);
      return null;
    });
    play();
    await waitFor(() => expect(FakeMediaSource.last!.ended).toBe(true));
    const args = fake.calls('synthesize')[0]!.args;
    expect(args).toMatchObject({ content: 'Read me', voice: 'longwan_v2' });
    expect(String(args.clientId)).toMatch(/^synthesize-.{21}$/);
    expect(FakeMediaSource.last!.buffer.appended).toEqual([[1, 2], [3]]);
    expect(useChatState.getState().synthesizeItem).toBeDefined();
  });

  it('a failed synthesis says why and closes the bar', async () => {
    fake.on('synthesize', () => {
      throw new CoreError('Rate limited');
    });
    play();
    await waitFor(() => expect(useChatState.getState().synthesizeItem).toBeUndefined());
    expect(useAppStore.getState().errors.map((e) => e.message)).toEqual(['Rate limited']);
  });
});
