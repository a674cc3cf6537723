import { useCallback, useEffect, useMemo, useState } from 'react';
import { useTranslation } from 'react-i18next';

import { LogoMark } from '@/components/ui/logo-mark';
import { Popover } from '@/components/ui/popover';
import { ShortcutHint } from '@/components/ui/shortcut-hint';
import { SpriteIcon } from '@/components/ui/sprite-icon';
import { StatusIndicator } from '@/components/ui/status-indicator';
import { emitEvent } from '@/lib/events/emit';
import { loadServerList } from '@/lib/hooks/use-server-list';
import { getCurrentServer, setCurrentServer } from '@/lib/server-session';
import { useAppStore } from '@/lib/stores/app-store';
import { useAuthStore } from '@/lib/stores/auth-store';
import { useChatState } from '@/lib/stores/chat-state';
import { useConnectStore, type Server } from '@/lib/stores/connect-store';
import { useSearchStore } from '@/lib/stores/search-store';
import { useShortcutsStore } from '@/lib/stores/shortcuts-store';

import { CurrentMark } from './current-mark';
import { useMinimumSpin } from './use-minimum-spin';
import { usePickerKeys } from './use-picker-keys';

export const usableServers = (list: readonly Server[]) => list.filter((s) => s.enabled && s.available);

// Makes `server` the one the chat talks to: the shown chat is cleared, and a server
// that is neither public nor signed in asks the user to sign in.
export function switchServer(server: Server, clearChat: () => void): void {
  try {
    setCurrentServer(server);
    if (typeof server.endpoint === 'string') useAppStore.getState().setEndpoint(server.endpoint);
    useChatState.getState().setMessages('');
    clearChat();
    useAuthStore.getState().setIsCurrentLogin(Boolean(server.public || server.profile));
  } catch (error) {
    console.error('switchServer:', error);
  }
}

// Follows a new server list. The current server stays when it is still usable (its
// record refreshed, the shown chat kept: a list refresh is no switch); else the last
// usable server is switched to; with none, there is no current server.
export function followServerList(list: readonly Server[], clearChat: () => void): void {
  const usable = usableServers(list);
  if (usable.length === 0) {
    setCurrentServer({});
    return;
  }
  const current = getCurrentServer();
  const same = usable.find((s) => s.id === current?.id);
  if (same) {
    setCurrentServer(same);
    useAuthStore.getState().setIsCurrentLogin(Boolean(same.public || same.profile));
    return;
  }
  switchServer(usable[usable.length - 1]!, clearChat);
}

const text = (v: unknown) => (typeof v === 'string' ? v : '');

// The servers the chat can talk to, and the switch between them.
export function ServerPicker({ clearChat }: { clearChat: () => void }) {
  const { t } = useTranslation();
  const serverList = useConnectStore((s) => s.serverList);
  const currentId = useConnectStore((s) => s.currentService?.id);
  const isDesktop = useAppStore((s) => s.isDesktop);
  const shortcut = useShortcutsStore((s) => s.serviceListShortcut);
  const targetServerId = useSearchStore((s) => s.targetServerId);
  const askAiServerId = useSearchStore((s) => s.askAiServerId);
  const [open, setOpen] = useState(false);
  const [spinning, spin] = useMinimumSpin();
  const usable = useMemo(() => usableServers(serverList), [serverList]);

  useEffect(() => {
    if (isDesktop) followServerList(serverList, clearChat);
    // The list decides; a new clearChat from the host is no reason to switch again.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [serverList, isDesktop]);

  const choose = useCallback(
    (server: Server) => {
      switchServer(server, clearChat);
      setOpen(false);
    },
    [clearChat],
  );

  // A hand-over from another view names the server to use.
  const [marked, setMarked] = useState<string>();
  useEffect(() => {
    const wanted = targetServerId ?? askAiServerId;
    if (!wanted || usable.length === 0) return;
    const server = usable.find((s) => s.id === wanted);
    if (!server) return;
    if (server.id !== getCurrentServer()?.id) switchServer(server, clearChat);
    // eslint-disable-next-line react-hooks/set-state-in-effect
    setMarked(server.id);
    const search = useSearchStore.getState();
    if (targetServerId) search.setTargetServerId(undefined);
    else search.setAskAiServerId(undefined);
  }, [targetServerId, askAiServerId, usable, clearChat]);

  const { highlight, setHighlight, endKeys } = usePickerKeys({
    active: open && usable.length > 1,
    ids: usable.map((s) => s.id ?? ''),
    start: currentId,
    onEnter: (id) => {
      const server = usable.find((s) => s.id === id);
      if (server) choose(server);
    },
  });

  const openSettings = () => void emitEvent('open_settings', 'connect');

  return (
    <Popover
      open={open}
      onOpenChange={setOpen}
      align="end"
      className="w-max min-w-[240px]"
      testId="server-popover"
      trigger={
        <ShortcutHint shortcut={shortcut} onKeyPress={() => setOpen(!open)}>
          <button type="button" data-testid="server-picker" aria-label={t('assistant.chat.servers')} onClick={() => setOpen(!open)} className="flex h-8 w-8 items-center justify-center rounded-md hover:bg-accent">
            <SpriteIcon name="font_app" className="h-4 w-4" />
          </button>
        </ShortcutHint>
      }
    >
      <div className="flex items-center justify-between gap-2 pb-2">
        <span className="font-medium">{t('assistant.chat.servers')}</span>
        <span className="flex gap-1">
          <ShortcutHint shortcut=",">
            <button type="button" aria-label="settings" onClick={openSettings} className="flex h-7 w-7 items-center justify-center rounded hover:bg-accent">
              <SpriteIcon name="font_settings" className="h-4 w-4" />
            </button>
          </ShortcutHint>
          <ShortcutHint shortcut="R" onKeyPress={() => void spin(loadServerList)}>
            <button type="button" aria-label="refresh" data-testid="server-refresh" disabled={spinning} onClick={() => void spin(loadServerList)} className="flex h-7 w-7 items-center justify-center rounded hover:bg-accent">
              <SpriteIcon name="font_spinner" className={`h-4 w-4 ${spinning ? 'animate-spin' : ''}`} />
            </button>
          </ShortcutHint>
        </span>
      </div>
      {usable.length === 0 ? (
        <div className="flex flex-col items-center gap-2 py-4 text-sm" data-testid="no-servers">
          <SpriteIcon name="font_empty" className="h-8 w-8 text-muted-foreground" />
          <span>{t('assistant.chat.noServers')}</span>
          <button type="button" onClick={openSettings} className="text-blue-600 hover:underline">
            {t('assistant.chat.addServer')}
          </button>
        </div>
      ) : (
        <div className="flex flex-col gap-1" onMouseMove={endKeys}>
          {usable.map((server) => {
            const isCurrent = server.id === currentId;
            const stats = server.stats as { assistant_count?: number } | undefined;
            const health = server.health as { status?: string } | undefined;
            return (
              <button
                type="button"
                key={server.id}
                data-testid="server-row"
                data-server-id={server.id}
                data-highlighted={server.id === highlight || server.id === marked || undefined}
                onMouseEnter={() => setHighlight(undefined)}
                onClick={() => choose(server)}
                className={`flex items-center gap-2 rounded-md p-2 text-left text-sm hover:bg-accent ${server.id === highlight || isCurrent ? 'bg-accent' : ''}`}
              >
                <ServerIcon src={text((server.provider as { icon?: unknown } | undefined)?.icon)} />
                <span className="flex min-w-0 flex-1 flex-col">
                  <span className="max-w-[200px] truncate">{server.name}</span>
                  <span className="text-xs text-muted-foreground">{`${t('assistant.chat.aiAssistant')}: ${stats?.assistant_count ?? 1}`}</span>
                </span>
                <StatusIndicator enabled={server.enabled} isPublic={server.public} hasProfile={Boolean(server.profile)} status={health?.status} />
                {isCurrent && <CurrentMark />}
              </button>
            );
          })}
        </div>
      )}
    </Popover>
  );
}

function ServerIcon({ src }: { src: string }) {
  const [failed, setFailed] = useState(false);
  if (!src || failed || src.startsWith('font_')) return src.startsWith('font_') ? <SpriteIcon name={src} className="h-5 w-5" /> : <LogoMark className="h-5 w-5" />;
  return <img src={src} alt="" className="h-5 w-5 rounded" onError={() => setFailed(true)} />;
}
