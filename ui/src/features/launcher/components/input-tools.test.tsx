import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { installTransport } from '@/lib/bridge/bridge';
import { installServerSession } from '@/lib/invoke-command';
import { platformAdapter } from '@/lib/platform-adapter';
import { useAppStore } from '@/lib/stores/app-store';
import { useChatState } from '@/lib/stores/chat-state';
import { useConnectStore } from '@/lib/stores/connect-store';
import { FakeTransport } from '@/testing/fake-transport';

import { UploadMenu } from './upload-menu';
import { VoiceInput } from './voice-input';

const errors = () => useAppStore.getState().errors.map((e) => e.message);

describe('input tools', () => {
  let fake: FakeTransport;
  beforeEach(() => {
    fake = new FakeTransport().on('upload_attachment', () => ({ acknowledged: true, attachments: ['shot-1'] })).on('get_file_icon', () => 'font_file');
    installTransport(fake);
    installServerSession({ currentServer: () => ({ id: 'srv', profile: {} }), server: () => ({ id: 'srv', profile: {} }), signOut: () => {} });
    for (const level of ['error', 'log', 'info'] as const) vi.spyOn(console, level).mockImplementation(() => {});
    useChatState.setState({ uploadAttachments: [] });
    useAppStore.setState({ errors: [] });
    useConnectStore.setState({ currentService: { id: 'srv' }, currentAssistant: { _id: 'a', _source: { upload: { enabled: true, max_file_count: 2, max_file_size_in_bytes: 2048 } } } });
  });
  afterEach(() => {
    vi.restoreAllMocks();
    installServerSession(null);
  });

  it('names the assistant’s limits and attaches a captured monitor', async () => {
    vi.spyOn(platformAdapter, 'checkScreenRecordingPermission').mockResolvedValue(true);
    vi.spyOn(platformAdapter, 'getScreenshotableMonitors').mockResolvedValue([{ id: 7, name: 'Left screen' }]);
    vi.spyOn(platformAdapter, 'getScreenshotableWindows').mockResolvedValue([{ id: 9, name: 'Editor' }]);
    const capture = vi.spyOn(platformAdapter, 'captureMonitorScreenshot').mockResolvedValue('/cache/shot.png');
    vi.spyOn(platformAdapter, 'getFileMetadata').mockResolvedValue({ name: 'shot.png', size: 100, extname: 'png' } as never);
    render(<UploadMenu />);
    const trigger = screen.getByTestId('upload-menu');
    expect(trigger.title).toBe('Support screenshots, upload files, up to 2, single file up to 2 KB.');
    fireEvent.click(trigger);
    fireEvent.click(screen.getByTestId('upload-screenshot'));
    expect((await screen.findAllByTestId('screenshot-window')).map((b) => b.textContent)).toEqual(['Editor']);
    fireEvent.click(screen.getByText('Left screen'));
    await waitFor(() => expect(useChatState.getState().uploadAttachments).toMatchObject([{ path: '/cache/shot.png', uploaded: true, attachmentId: 'shot-1' }]));
    expect(capture).toHaveBeenCalledWith(7);
  });

  it('without the screen permission asks for it and lists nothing', async () => {
    vi.spyOn(platformAdapter, 'checkScreenRecordingPermission').mockResolvedValue(false);
    const request = vi.spyOn(platformAdapter, 'requestScreenRecordingPermission').mockResolvedValue(false);
    const monitors = vi.spyOn(platformAdapter, 'getScreenshotableMonitors');
    render(<UploadMenu />);
    fireEvent.click(screen.getByTestId('upload-menu'));
    fireEvent.click(screen.getByTestId('upload-screenshot'));
    await waitFor(() => expect(request).toHaveBeenCalled());
    expect(monitors).not.toHaveBeenCalled();
    expect(screen.queryByTestId('screenshot-menu')).toBeNull();
  });

  it('a microphone that will not open returns to idle with the reason', async () => {
    const mediaDevices = {
      enumerateDevices: () => Promise.resolve([{ kind: 'audioinput' }]),
      getUserMedia: () => Promise.reject(new Error('device busy')),
    };
    vi.stubGlobal('navigator', { ...navigator, mediaDevices });
    vi.spyOn(platformAdapter, 'checkMicrophonePermission').mockResolvedValue(true);
    const onChange = vi.fn();
    render(<VoiceInput onChange={onChange} />);
    fireEvent.click(await screen.findByTestId('voice-input'));
    await waitFor(() => expect(errors()).toEqual(['Error accessing the microphone: device busy']));
    expect(screen.getByTestId('voice-input')).toBeTruthy();
    expect(screen.queryByTestId('voice-bar')).toBeNull();
    expect(onChange).not.toHaveBeenCalled();
    vi.unstubAllGlobals();
  });

  it('a permission never granted ends the wait with a message', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    vi.stubGlobal('navigator', { ...navigator, mediaDevices: { enumerateDevices: () => Promise.resolve([{ kind: 'audioinput' }]) } });
    const check = vi.spyOn(platformAdapter, 'checkMicrophonePermission').mockResolvedValue(false);
    vi.spyOn(platformAdapter, 'requestMicrophonePermission').mockResolvedValue(false);
    render(<VoiceInput onChange={() => {}} />);
    fireEvent.click(await screen.findByTestId('voice-input'));
    await act(() => vi.advanceTimersByTimeAsync(60_000));
    expect(errors()).toEqual(['Microphone access was not granted.']);
    expect(check.mock.calls.length).toBe(21);
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });
});
