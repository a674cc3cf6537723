import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';

import { ItemIcon } from '@/components/ui/item-icon';
import { KeyBadge } from '@/components/ui/key-badge';
import { SpriteIcon } from '@/components/ui/sprite-icon';
import { askVerb, quickAiAssistant, startQuickAiAccess } from '@/features/launcher/lib/quick-ai';
import type { ChatInputBoxProps, ChatInputTools } from '@/lib/chat-window-parts';
import { listenEvent } from '@/lib/events/emit';
import { namedCommand } from '@/lib/named-commands';
import { allAttachmentsUploaded, uploadedAttachmentIds } from '@/lib/helpers/attachments';
import { holdsModifier, keySymbol, modifierSymbol } from '@/lib/helpers/keys';
import { goBack, isInSubPage, showFilterBar } from '@/lib/helpers/navigation';
import { isMac } from '@/lib/helpers/platform';
import { useAppStore } from '@/lib/stores/app-store';
import { isDefaultServerReady } from '@/lib/server-session';
import { useChatState } from '@/lib/stores/chat-state';
import { useConnectStore } from '@/lib/stores/connect-store';
import { useExtensionsStore } from '@/lib/stores/extensions-store';
import { useSearchStore } from '@/lib/stores/search-store';
import { useShortcutsStore } from '@/lib/stores/shortcuts-store';

import { AttachmentList } from './attachment-list';
import { AiOverviewToggle, ChatToolBar, SendButton } from './input-tools';
import { VoiceInput } from './voice-input';

const kMaxHeight = 240;
const kFocusDebounceMs = 100;

let measuring: OffscreenCanvasRenderingContext2D | null | undefined;

// The text's width on one line in the area's font, or null where it cannot be measured
// off the page.
function oneLineWidth(el: HTMLTextAreaElement, text: string): number | null {
  if (measuring === undefined) measuring = typeof OffscreenCanvas === 'undefined' ? null : new OffscreenCanvas(1, 1).getContext('2d');
  if (!measuring) return null;
  const style = getComputedStyle(el);
  measuring.font = `${style.fontStyle} ${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
  return measuring.measureText(text).width;
}

// The props are the ones the chat window hands over too (src/lib/chat-window-parts.ts);
// the launcher adds its own search placeholder.
type ChatTools = ChatInputTools;
interface InputBoxProps extends ChatInputBoxProps {
  // The hosting page's own placeholder, used where the assistant names none.
  searchPlaceholder?: string;
}

const kNoTools: ChatTools = {
  isSearchActive: false,
  isDeepThinkActive: false,
  isMCPActive: false,
  toggleSearch: () => {},
  toggleDeepThink: () => {},
  toggleMCP: () => {},
  disabled: false,
  disabledChange: () => {},
};

// The launcher's text input: typing searches at once (the search debounces), Enter
// opens the selected hit (handled by the list), Backspace at the start goes back one
// level, and the window's focus always comes back to it.
export type { ChatTools };

export function InputBox({ isChatMode, inputValue, changeInput, changeMode, onSend, hasModules, tools = kNoTools, searchPlaceholder, chatPlaceholder, isChatPage = false }: InputBoxProps) {
  const { t } = useTranslation();
  const area = useRef<HTMLTextAreaElement>(null);
  const composing = useRef(false);
  const sourceData = useSearchStore((s) => s.sourceData);
  const storeShown = useSearchStore((s) => s.visibleExtensionStore);
  const detailShown = useSearchStore((s) => s.visibleExtensionDetail);
  const extension = useSearchStore((s) => s.selectedExtension);
  const view = useSearchStore((s) => s.viewExtensionOpened);
  const subPage = useSearchStore((s) => isInSubPage(s));
  const filterBar = useSearchStore((s) => showFilterBar(s));
  const modifierKey = useShortcutsStore((s) => s.modifierKey);
  const modeSwitch = useShortcutsStore((s) => s.modeSwitch);
  const uploads = useChatState((s) => s.uploadAttachments);
  const askingAi = useSearchStore((s) => s.goAskAi);
  // Read by quickAiAssistant(); subscribed so the hint follows them.
  useSearchStore((s) => s.selectedAssistant);
  useExtensionsStore((s) => s.quickAiAccessAssistant);
  useExtensionsStore((s) => s.disabledExtensions);
  const language = useAppStore((s) => s.language);
  const currentService = useConnectStore((s) => s.currentService);
  const assistantSource = useConnectStore((s) => s.currentAssistant?._source) as { chat_settings?: { placeholder?: unknown } } | undefined;
  // The Quick AI assistant's own details (its placeholder), read when a session starts.
  const [quickDetail, setQuickDetail] = useState<{ placeholder?: string } | null>(null);
  // Tested again whenever the current server changes.
  const voiceOffered = useMemo(() => {
    void currentService;
    return isDefaultServerReady();
  }, [currentService]);
  const latestInput = useRef(inputValue);
  useEffect(() => {
    latestInput.current = inputValue;
  }, [inputValue]);

  // Grows with its text up to 240 pixels: two lines or more once the text has a line
  // break or no longer fits on one line with 32 pixels to spare. The one-line width is
  // measured off the page, so a keystroke of one-line text lays nothing out.
  const areaWidth = useRef(0);
  useEffect(() => {
    const el = area.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(() => (areaWidth.current = el.clientWidth));
    observer.observe(el);
    return () => observer.disconnect();
  }, []);
  useLayoutEffect(() => {
    const el = area.current;
    if (!el) return;
    const width = inputValue.includes('\n') ? Infinity : oneLineWidth(el, inputValue);
    const fits = width !== null && (inputValue === '' || width < Math.max(0, areaWidth.current - 32));
    if (fits) {
      if (el.style.height) el.style.height = '';
      return;
    }
    el.style.height = 'auto';
    const multi = width !== null || el.scrollHeight > el.clientHeight + 2;
    el.style.height = multi ? `${Math.min(Math.max(el.scrollHeight, 40), kMaxHeight)}px` : '';
  }, [inputValue]);

  // Focus on show, on window focus and on modifier + the return-to-input letter.
  useEffect(() => {
    area.current?.focus();
    // The window's focus notifications come in bursts: act on the last (at once on macOS).
    let focusTimer: ReturnType<typeof setTimeout> | undefined;
    const onFocus = () => {
      clearTimeout(focusTimer);
      focusTimer = setTimeout(
        () => {
          area.current?.focus();
          useAppStore.getState().setBlurred(false);
          useShortcutsStore.getState().setModifierKeyPressed(false);
        },
        isMac() ? 0 : kFocusDebounceMs,
      );
    };
    const onKeyDown = (e: KeyboardEvent) => {
      const { modifierKey: mod, returnToInput: letter, modeSwitch: modeLetter } = useShortcutsStore.getState();
      if (!holdsModifier(e, mod) || e.repeat) return;
      if (e.key.toUpperCase() === letter) {
        e.preventDefault();
        area.current?.focus();
      } else if (e.key.toUpperCase() === modeLetter && hasModules.length === 2 && !isInSubPage()) {
        e.preventDefault();
        changeMode(!isChatMode);
      } else if (e.key === 'Enter' && !isInSubPage()) {
        // Quick AI Access, whatever the mode.
        e.preventDefault();
        const assistant = quickAiAssistant();
        if (startQuickAiAccess(latestInput.current, changeInput) && assistant) void loadQuickDetail(assistant, setQuickDetail);
      }
    };
    window.addEventListener('focus', onFocus);
    window.addEventListener('keydown', onKeyDown);
    return () => {
      clearTimeout(focusTimer);
      window.removeEventListener('focus', onFocus);
      window.removeEventListener('keydown', onKeyDown);
    };
  }, [changeMode, changeInput, isChatMode, hasModules.length]);

  // The AI overview hands its answer to the chat.
  useEffect(() => listenEvent('toggle-to-chat-mode', () => changeMode(true)), [changeMode]);

  // When the box goes away its text, the source page and the store go with it.
  useEffect(
    () => () => {
      const s = useSearchStore.getState();
      s.setSourceData(undefined);
      s.setVisibleExtensionStore(false);
    },
    [],
  );

  // Sends the trimmed text with the uploaded attachments, when there is either and no
  // reply is being written.
  const send = () => {
    const text = inputValue.trim();
    const uploads = useChatState.getState().uploadAttachments;
    if ((!text && uploads.length === 0) || tools.disabled) return;
    changeInput('');
    onSend({ message: text, attachments: uploadedAttachmentIds(uploads) });
  };

  const onKeyDown = (e: React.KeyboardEvent<HTMLTextAreaElement>) => {
    if (composing.current || e.nativeEvent.isComposing) return;
    const el = e.currentTarget;
    if (e.key === 'Enter' && !e.shiftKey) {
      e.preventDefault();
      if (isChatMode) send();
      // A follow-up question on the Quick AI page; an empty input lets Enter copy the answer.
      else if (askingAi && el.value.trim() !== '' && !holdsModifier(e, modifierKey)) {
        e.stopPropagation();
        startQuickAiAccess(el.value, changeInput);
      }
      return;
    }
    if (e.key === 'Backspace' && (el.value === '' || (el.selectionStart === 0 && el.selectionEnd === 0))) {
      e.preventDefault();
      goBack();
      return;
    }
    if (e.key === 'Home' || e.key === 'End') {
      e.preventDefault();
      const at = e.key === 'Home' ? 0 : el.value.length;
      el.setSelectionRange(at, at);
    }
  };

  // Where the back chip leads from: the sub-page's title and icon.
  let chipPlace: { title: string; icon?: string; isApp?: boolean } | undefined;
  const assistant = askingAi || (!isChatMode && !subPage) ? quickAiAssistant() : undefined;
  if (detailShown && extension) chipPlace = { title: extension.name ?? '', icon: extension.icon };
  else if (askingAi && assistant) chipPlace = { title: String(assistant.name ?? ''), icon: assistant.icon };
  else if (storeShown) chipPlace = { title: 'Extensions Store', icon: 'font_Store' };
  else if (view) chipPlace = { title: view[0], icon: view[1], isApp: true };
  else if (sourceData?.source) chipPlace = { title: sourceData.source.name ?? '', icon: sourceData.source.icon };

  const assistantPlaceholder = textOf(assistantSource?.chat_settings?.placeholder);
  const placeholder = isChatMode
    ? assistantPlaceholder || chatPlaceholder || t('search.textarea.placeholder')
    : (askingAi && quickDetail?.placeholder) || searchPlaceholder || t('search.input.searchPlaceholder');
  const appendVoice = (text: string) => {
    if (!text) return;
    const next = `${latestInput.current}${text}`;
    changeInput(next);
    useSearchStore.getState().setSearchValue(next);
  };

  const chip = !isChatMode && (
    <span className="flex shrink-0 items-center gap-1 text-muted-foreground">
      {subPage ? (
        <button type="button" data-testid="back-chip" onClick={goBack} className="flex items-center gap-1 rounded-md bg-muted px-1.5 py-0.5 text-xs">
          <SpriteIcon name="font_back" />
          {chipPlace && <ItemIcon icon={chipPlace.icon} isApp={chipPlace.isApp} defaultIcon="font_folder" className="h-4 w-4" />}
          <span className="max-w-32 truncate">{chipPlace?.title ?? ''}</span>
        </button>
      ) : (
        <SpriteIcon name="font_search" className="h-5 w-5" />
      )}
    </span>
  );

  return (
    <div className="flex flex-col gap-1 px-3 py-2">
      {isChatMode && <AttachmentList />}
      <div className="relative flex items-start gap-2">
        {chip}
        <textarea
          ref={area}
          id={isChatMode ? 'chat-textarea' : 'search-textarea'}
          data-testid="search-input"
          className="auto-resize-textarea min-h-6 flex-1 resize-none bg-transparent text-base leading-6 outline-none placeholder:text-muted-foreground"
          rows={1}
          autoComplete="off"
          autoCorrect="off"
          autoCapitalize="off"
          spellCheck={false}
          aria-label={t('search.textarea.ariaLabel')}
          placeholder={placeholder}
          value={inputValue}
          onChange={(e) => {
            changeInput(e.target.value);
            useSearchStore.getState().setSearchValue(e.target.value);
          }}
          onKeyDown={onKeyDown}
          onCompositionStart={() => (composing.current = true)}
          onCompositionEnd={() => setTimeout(() => (composing.current = false), 0)}
        />
        {!isChatMode && !subPage && assistant && (
          <span data-testid="ask-ai-hint" className="flex shrink-0 items-center gap-1 self-center text-xs text-muted-foreground">
            {t('search.askVimoAi.title', { 0: askVerb(language, String(assistant.name ?? '')), 1: String(assistant.name ?? '') })}
            <KeyBadge>{`${modifierSymbol(modifierKey)} + ${keySymbol('Enter')}`}</KeyBadge>
          </span>
        )}
        {voiceOffered && <VoiceInput key={isChatMode ? 'chat' : 'search'} onChange={appendVoice} />}
        {isChatMode && <SendButton ready={inputValue.trim() !== '' || allAttachmentsUploaded(uploads)} onSend={send} onStop={tools.disabledChange} />}
      </div>
      {filterBar && (
        <div className="flex items-center gap-2 text-xs text-muted-foreground">
          {isChatMode ? <ChatToolBar tools={tools} /> : <AiOverviewToggle />}
          <span className="flex-1" />
          {!isChatPage && hasModules.length === 2 && !subPage && (
          <button
            type="button"
            data-testid="mode-switch"
            aria-pressed={isChatMode}
            onClick={() => changeMode(!isChatMode)}
            className="flex items-center gap-1 rounded-full border border-border px-2 py-0.5"
          >
            <SpriteIcon name={isChatMode ? 'font_a-AIOverview' : 'font_search'} />
            <KeyBadge>{modifierSymbol(modifierKey)}</KeyBadge>
            <KeyBadge>{modeSwitch}</KeyBadge>
          </button>
          )}
        </div>
      )}
    </div>
  );
}

function textOf(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

// The Quick AI assistant's details as its server has them (the placeholder of its page).
async function loadQuickDetail(assistant: { id?: string; _id?: string; querySource?: { id?: string } }, set: (detail: { placeholder?: string } | null) => void) {
  const serverId = assistant.querySource?.id ?? useExtensionsStore.getState().quickAiAccessServer?.id;
  const assistantId = assistant.id ?? assistant._id;
  set(null);
  if (!serverId || !assistantId) return;
  try {
    const detail = await namedCommand<{ _source?: { chat_settings?: { placeholder?: unknown } } } | null>('assistant_get', { serverId, assistantId });
    set({ placeholder: textOf(detail?._source?.chat_settings?.placeholder) || undefined });
  } catch {
    // The command layer shows the failure; the page keeps the usual placeholder.
  }
}
