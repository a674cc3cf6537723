import { useEffect, useRef, useState } from 'react';

import { SpriteIcon } from '@/components/ui/sprite-icon';
import { bytesOf, ChunkFeeder, jump, mmss, streamId } from '@/features/launcher/lib/speech-player';
import { synthesize } from '@/lib/commands/assistant/synthesize';
import { errorMessage } from '@/lib/errors/error-message';
import { listenEvent } from '@/lib/events/emit';
import { useAppStore } from '@/lib/stores/app-store';
import { useChatState } from '@/lib/stores/chat-state';
import { useConnectStore } from '@/lib/stores/connect-store';

export const kVoice = 'longwan_v2';
const kJumpSeconds = 15;

interface SynthesizeItem {
  id?: string;
  content?: string;
}

// Reads a chat answer aloud: the core synthesises `synthesizeItem`'s text and streams
// the audio in chunks, played while it arrives. The bar goes when the audio ends or is
// closed; a new item starts over.
const close = () => useChatState.getState().setSynthesizeItem(undefined);

export function SpeechPlaybackBar() {
  const item = useChatState((s) => s.synthesizeItem) as SynthesizeItem | undefined;
  const audio = useRef<HTMLAudioElement>(null);
  const [loading, setLoading] = useState(true);
  const [playing, setPlaying] = useState(false);
  const [current, setCurrent] = useState(0);
  const [total, setTotal] = useState<number | null>(null);

  useEffect(() => {
    const element = audio.current;
    if (!item?.id || !element || typeof MediaSource === 'undefined') return;
    const clientId = `synthesize-${streamId()}`;
    const source = new MediaSource();
    const address = URL.createObjectURL(source);
    let feeder: ChunkFeeder | null = null;
    let live = true;
    const early: Uint8Array<ArrayBuffer>[] = [];
    const stop = listenEvent<unknown>(clientId, ({ payload }) => {
      const bytes = bytesOf(payload);
      if (!bytes) return;
      if (feeder) feeder.push(bytes);
      else early.push(bytes);
    });
    source.addEventListener('sourceopen', () => {
      const buffer = source.addSourceBuffer('audio/mpeg');
      buffer.mode = 'sequence';
      const f = new ChunkFeeder(buffer);
      buffer.addEventListener('updateend', () => f.next());
      feeder = f;
      for (const bytes of early.splice(0)) f.push(bytes);
      const serverId = useConnectStore.getState().currentService.id ?? '';
      // The audio ends when the call does. A failed call (rate limited, cut short, no
      // server) says why and closes the bar rather than spinning until closed.
      const finish = () => {
        const end = () => {
          if (source.readyState === 'open') source.endOfStream();
        };
        if (buffer.updating || f.waiting > 0) buffer.addEventListener('updateend', () => f.waiting === 0 && !buffer.updating && end());
        else end();
      };
      const fail = (error: unknown) => {
        if (!live) return;
        useAppStore.getState().addError(errorMessage(error));
        close();
      };
      void synthesize({ clientId, serverId, content: item.content ?? '', voice: kVoice }).then(finish, fail);
    });
    element.src = address;
    return () => {
      live = false;
      stop();
      element.pause();
      element.removeAttribute('src');
      URL.revokeObjectURL(address);
      setLoading(true);
      setPlaying(false);
      setCurrent(0);
      setTotal(null);
    };
  }, [item?.id, item?.content]);

  const seek = (by: number) => {
    const element = audio.current;
    if (element && total !== null) element.currentTime = jump(element.currentTime, by, total);
  };

  return (
    <div data-testid="speech-bar" className="fixed top-[60px] left-1/2 z-40 flex h-12 w-[200px] -translate-x-1/2 items-center gap-2 rounded-xl border border-border bg-background px-3 shadow-lg">
      <audio
        ref={audio}
        onCanPlay={() => {
          setLoading(false);
          void audio.current?.play().then(() => setPlaying(true), () => setPlaying(false));
        }}
        onTimeUpdate={(e) => {
          setCurrent(Math.round(e.currentTarget.currentTime));
          const d = e.currentTarget.duration;
          if (Number.isFinite(d)) setTotal(Math.round(d));
        }}
        onPause={() => setPlaying(false)}
        onPlay={() => setPlaying(true)}
        onEnded={close}
      />
      {loading ? (
        <SpriteIcon name="font_spinner" className="h-4 w-4 animate-spin" />
      ) : (
        <button type="button" aria-label={playing ? 'pause' : 'play'} onClick={() => (playing ? audio.current?.pause() : void audio.current?.play())}>
          <SpriteIcon name={playing ? 'font_pause' : 'font_play'} className="h-4 w-4" />
        </button>
      )}
      {!loading && <span className="text-xs tabular-nums">{mmss(current)}</span>}
      <span className="flex-1" />
      {!loading && total !== null && (
        <>
          <button type="button" aria-label="back" onClick={() => seek(-kJumpSeconds)}>
            <SpriteIcon name="font_rewind" className="h-4 w-4" />
          </button>
          <button type="button" aria-label="forward" onClick={() => seek(kJumpSeconds)}>
            <SpriteIcon name="font_forward" className="h-4 w-4" />
          </button>
        </>
      )}
      <button type="button" aria-label="close" onClick={close}>
        <SpriteIcon name="font_close" className="h-4 w-4" />
      </button>
    </div>
  );
}
