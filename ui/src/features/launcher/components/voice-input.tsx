import { useCallback, useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';

import { SpriteIcon } from '@/components/ui/sprite-icon';
import {
  base64OfDataUrl,
  ensureMicrophone,
  kAudioBitsPerSecond,
  kRecordSeconds,
  recordType,
  transcriptText,
} from '@/features/launcher/lib/voice';
import { errorMessage } from '@/lib/errors/error-message';
import { namedCommand } from '@/lib/named-commands';
import { platformAdapter } from '@/lib/platform-adapter';
import { useAppStore } from '@/lib/stores/app-store';
import { useConnectStore } from '@/lib/stores/connect-store';

const kWaveSeconds = 5;
const kBarWidth = 4;
const kBarGap = 2;
const kWaveHeight = 20;

function Microphone() {
  return (
    <svg viewBox="0 0 24 24" className="h-4 w-4" fill="none" stroke="currentColor" strokeWidth="2" strokeLinecap="round" aria-hidden>
      <rect x="9" y="3" width="6" height="11" rx="3" />
      <path d="M5 11a7 7 0 0014 0M12 18v3" />
    </svg>
  );
}

const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

function readDataUrl(blob: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(typeof reader.result === 'string' ? reader.result : '');
    reader.onerror = () => reject(reader.error ?? new Error('cannot read the recording'));
    reader.readAsDataURL(blob);
  });
}

interface Recording {
  recorder: MediaRecorder;
  stream: MediaStream;
  audio: AudioContext;
  // Whether the finished recording is to be transcribed (false: discarded).
  convert: boolean;
}

// Dictation: records the microphone for at most 30 seconds and hands the current server's
// transcript to `onChange`. Idle → recording → converting → idle; cancel discards.
export function VoiceInput({ onChange }: { onChange: (text: string) => void }) {
  const { t } = useTranslation();
  const [hasDevice, setHasDevice] = useState(false);
  const [isRecording, setIsRecording] = useState(false);
  const [converting, setConverting] = useState(false);
  const [countdown, setCountdown] = useState(kRecordSeconds);
  const recording = useRef<Recording | null>(null);
  const left = useRef(kRecordSeconds);
  const ticker = useRef<ReturnType<typeof setInterval> | undefined>(undefined);
  const canvas = useRef<HTMLCanvasElement>(null);
  const latestChange = useRef(onChange);
  useEffect(() => {
    latestChange.current = onChange;
  }, [onChange]);

  useEffect(() => {
    let live = true;
    navigator.mediaDevices
      ?.enumerateDevices()
      .then((devices) => live && setHasDevice(devices.some((d) => d.kind === 'audioinput')))
      .catch(() => {});
    return () => {
      live = false;
    };
  }, []);

  const release = (r: Recording | null) => {
    if (!r) return;
    for (const track of r.stream.getTracks()) track.stop();
    void r.audio.close().catch(() => {});
  };

  const reset = useCallback(() => {
    clearInterval(ticker.current);
    ticker.current = undefined;
    setIsRecording(false);
  }, []);

  const transcribe = useCallback(async (blob: Blob) => {
    try {
      const content = base64OfDataUrl(await readDataUrl(blob));
      const serverId = useConnectStore.getState().currentService?.id ?? '';
      const reply = await namedCommand('transcription', { serverId, audioContent: JSON.stringify({ content }) });
      latestChange.current(transcriptText(reply));
    } catch (error) {
      useAppStore.getState().addError(errorMessage(error));
    } finally {
      setConverting(false);
    }
  }, []);

  // Stops the recorder; its last piece arrives on "stop", which transcribes or discards.
  const finish = useCallback(
    (convert: boolean) => {
      const r = recording.current;
      reset();
      if (!r) return;
      recording.current = null;
      r.convert = convert;
      if (r.recorder.state === 'inactive') {
        release(r);
        return;
      }
      if (convert) setConverting(true);
      r.recorder.stop();
    },
    [reset],
  );

  const start = async () => {
    if (isRecording || converting) return;
    const allowed = await ensureMicrophone({
      check: () => platformAdapter.checkMicrophonePermission(),
      request: () => platformAdapter.requestMicrophonePermission(),
      wait,
    });
    if (!allowed) {
      useAppStore.getState().addError(t('search.input.voice.noPermission'));
      return;
    }
    let stream: MediaStream;
    try {
      stream = await navigator.mediaDevices.getUserMedia({ audio: true });
    } catch (error) {
      // The microphone would not open: back to idle, with the reason.
      useAppStore.getState().addError(`Error accessing the microphone: ${errorMessage(error)}`);
      return;
    }
    const mimeType = recordType((type) => MediaRecorder.isTypeSupported(type));
    const recorder = new MediaRecorder(stream, { ...(mimeType ? { mimeType } : {}), audioBitsPerSecond: kAudioBitsPerSecond });
    const audio = new AudioContext();
    const pieces: Blob[] = [];
    const r: Recording = { recorder, stream, audio, convert: false };
    recording.current = r;
    recorder.ondataavailable = (e) => {
      if (e.data.size > 0) pieces.push(e.data);
    };
    recorder.onstop = () => {
      if (recording.current === r) recording.current = null;
      release(r);
      if (!r.convert) setConverting(false);
      if (r.convert) void transcribe(new Blob(pieces, { type: recorder.mimeType || mimeType || 'audio/webm' }));
    };
    recorder.onerror = () => {
      if (recording.current === r) finish(false);
    };
    drawWave(stream, audio, canvas, r);
    recorder.start();
    left.current = kRecordSeconds;
    setCountdown(kRecordSeconds);
    setIsRecording(true);
    ticker.current = setInterval(() => {
      if (left.current <= 0) {
        finish(true);
        return;
      }
      left.current -= 1;
      setCountdown(left.current);
    }, 1000);
  };

  // A control that goes away mid-recording releases the microphone and drops the recording.
  useEffect(
    () => () => {
      clearInterval(ticker.current);
      const r = recording.current;
      recording.current = null;
      if (r) {
        r.convert = false;
        if (r.recorder.state !== 'inactive') r.recorder.stop();
        else release(r);
      }
    },
    [],
  );

  if (!hasDevice) return null;
  if (!isRecording && !converting) {
    return (
      <button type="button" data-testid="voice-input" aria-label="voice input" onClick={() => void start()} className="flex h-7 w-7 shrink-0 items-center justify-center rounded-full text-muted-foreground hover:bg-muted">
        <Microphone />
      </button>
    );
  }
  return (
    <div data-testid="voice-bar" data-state={converting ? 'converting' : 'recording'} className="absolute inset-0 z-20 flex min-h-8 items-center gap-2 rounded-xl bg-background px-2 shadow">
      <button type="button" data-testid="voice-cancel" aria-label="cancel" disabled={converting} onClick={() => finish(false)} className="flex h-6 w-6 items-center justify-center rounded-full bg-muted disabled:opacity-40">
        <SpriteIcon name="font_close" className="h-3 w-3" />
      </button>
      <canvas ref={canvas} height={kWaveHeight} className="h-5 min-w-0 flex-1" />
      <span className="text-xs tabular-nums text-muted-foreground">{`00:${String(Math.max(0, countdown)).padStart(2, '0')}`}</span>
      <button type="button" data-testid="voice-confirm" aria-label="confirm" disabled={converting} onClick={() => finish(true)} className="flex h-6 w-6 items-center justify-center rounded-full bg-[var(--vimo-primary-color)] text-white disabled:opacity-60">
        <SpriteIcon name={converting ? 'font_spinner' : 'font_check'} className={`h-3 w-3 ${converting ? 'animate-spin' : ''}`} />
      </button>
    </div>
  );
}

// The live waveform: the microphone's level in bars scrolling over the last 5 seconds,
// drawn about every 10 ms until the recording ends.
function drawWave(stream: MediaStream, audio: AudioContext, canvas: React.RefObject<HTMLCanvasElement | null>, r: Recording) {
  const analyser = audio.createAnalyser();
  analyser.fftSize = 256;
  audio.createMediaStreamSource(stream).connect(analyser);
  const samples = new Uint8Array(analyser.fftSize);
  const levels: number[] = [];
  let lastBar = 0;
  const timer = setInterval(() => {
    const el = canvas.current;
    if (r.recorder.state === 'inactive' || !el) {
      if (r.recorder.state === 'inactive') clearInterval(timer);
      return;
    }
    const width = el.clientWidth || 100;
    if (el.width !== width) el.width = width;
    const bars = Math.max(1, Math.floor(width / (kBarWidth + kBarGap)));
    const barMs = (kWaveSeconds * 1000) / bars;
    analyser.getByteTimeDomainData(samples);
    let peak = 0;
    for (const v of samples) peak = Math.max(peak, Math.abs(v - 128) / 128);
    const now = performance.now();
    if (now - lastBar >= barMs) {
      levels.push(peak);
      if (levels.length > bars) levels.splice(0, levels.length - bars);
      lastBar = now;
    }
    const g = el.getContext('2d');
    if (!g) return;
    g.clearRect(0, 0, el.width, kWaveHeight);
    g.fillStyle = '#0072ff';
    levels.forEach((level, i) => {
      const h = Math.max(2, Math.round(level * kWaveHeight));
      const x = i * (kBarWidth + kBarGap);
      g.beginPath();
      g.roundRect(x, (kWaveHeight - h) / 2, kBarWidth, h, 4);
      g.fill();
    });
  }, 10);
}
