import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';

import { speechLanguage } from '@/features/chat/lib/speech-language';
import { copyToClipboard } from '@/lib/helpers/clipboard';
import { isDefaultServerReady } from '@/lib/server-session';
import { useAppStore } from '@/lib/stores/app-store';
import { useChatState } from '@/lib/stores/chat-state';

import { ChatIcon } from './chat-icons';

export interface MessageActionsProps {
  id: string;
  content: string;
  question?: string;
  onResend?: (question: string) => void;
  actionClassName?: string;
  actionIconSize?: number;
  copyButtonId?: string;
}

const button = 'rounded p-1 text-muted-foreground hover:bg-muted hover:text-foreground';
const on = 'text-primary';

// The action row under a reply: copy, like, dislike, read aloud and resend; only resend
// for the timed-out and error notices.
export function MessageActions({ id, content, question, onResend, actionClassName = '', actionIconSize = 16, copyButtonId }: MessageActionsProps) {
  const { t } = useTranslation();
  const [copied, setCopied] = useState(false);
  const [liked, setLiked] = useState(false);
  const [disliked, setDisliked] = useState(false);
  const [reading, setReading] = useState(false);
  const [spinning, setSpinning] = useState(false);
  const synthesizing = useChatState((s) => (s.synthesizeItem as { id?: string } | undefined)?.id === id);
  const timers = useRef<ReturnType<typeof setTimeout>[]>([]);

  useEffect(
    () => () => {
      for (const timer of timers.current) clearTimeout(timer);
    },
    [],
  );
  const later = (ms: number, fn: () => void) => timers.current.push(setTimeout(fn, ms));

  const copy = async () => {
    if (await copyToClipboard(content)) {
      setCopied(true);
      later(2000, () => setCopied(false));
    }
  };

  const readAloud = () => {
    // The server's voice plays in the speech bar of the window showing the reply.
    if (isDefaultServerReady()) {
      useChatState.getState().setSynthesizeItem({ id, content });
      return;
    }
    const synth = globalThis.speechSynthesis;
    if (!synth) return;
    if (reading) {
      synth.cancel();
      setReading(false);
      return;
    }
    const utterance = new SpeechSynthesisUtterance(content);
    utterance.lang = speechLanguage(content, useAppStore.getState().language);
    utterance.onend = () => setReading(false);
    utterance.onerror = () => setReading(false);
    synth.cancel();
    synth.speak(utterance);
    setReading(true);
  };

  const resend = () => {
    if (!question) return;
    setSpinning(true);
    later(1000, () => setSpinning(false));
    onResend?.(question);
  };

  const resendButton = question ? (
    <button type="button" data-testid="resend" aria-label={t('assistant.message.actions.resend')} className={button} onClick={resend}>
      <ChatIcon name="resend" size={actionIconSize} className={spinning ? 'animate-spin' : ''} />
    </button>
  ) : null;

  if (id === 'timedout' || id === 'error') return <div className={`flex items-center gap-1 ${actionClassName}`}>{resendButton}</div>;

  return (
    <div data-testid="message-actions" className={`flex items-center gap-1 ${actionClassName}`}>
      <button type="button" id={copyButtonId} aria-label={t('assistant.message.actions.copy')} className={button} onClick={() => void copy()}>
        <ChatIcon name={copied ? 'check' : 'copy'} size={actionIconSize} />
      </button>
      <button
        type="button"
        data-testid="like"
        aria-pressed={liked}
        aria-label={t('assistant.message.actions.like')}
        className={`${button} ${liked ? on : ''}`}
        onClick={() => {
          setLiked((v) => !v);
          setDisliked(false);
        }}
      >
        <ChatIcon name="like" size={actionIconSize} />
      </button>
      <button
        type="button"
        data-testid="dislike"
        aria-pressed={disliked}
        aria-label={t('assistant.message.actions.dislike')}
        className={`${button} ${disliked ? on : ''}`}
        onClick={() => {
          setDisliked((v) => !v);
          setLiked(false);
        }}
      >
        <ChatIcon name="dislike" size={actionIconSize} />
      </button>
      <button type="button" data-testid="read-aloud" aria-pressed={reading || synthesizing} aria-label={t('assistant.message.actions.readAloud')} className={`${button} ${reading || synthesizing ? on : ''}`} onClick={readAloud}>
        <ChatIcon name="speaker" size={actionIconSize} />
      </button>
      {resendButton}
    </div>
  );
}
