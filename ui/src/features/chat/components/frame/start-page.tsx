import { useEffect, useRef, useState } from 'react';

import { AssistantListLoader, replyObject } from '@/components/ui/assistant-list-loader';
import { SpriteIcon } from '@/components/ui/sprite-icon';
import { platformAdapter } from '@/lib/platform-adapter';
import { isCurrentServerUnavailable } from '@/lib/server-session';
import { useAppStore } from '@/lib/stores/app-store';
import { useConnectStore, type Assistant } from '@/lib/stores/connect-store';
import { useThemeStore } from '@/lib/stores/theme-store';

import { AssistantIcon } from './assistant-picker';
import type { StartPageProps } from './types';

// The server's start page settings (`app_settings.chat.start_page`).
export interface StartPageSettings {
  enabled?: boolean;
  logo?: { light?: string; dark?: string };
  introduction?: string;
  display_assistants?: string[];
}

const kAllAssistants = 1000;

// The assistants a start page shows: those listed in `display_assistants`, in the
// server's order; an id the server does not return shows nothing.
export function displayedAssistants(list: readonly Assistant[], settings: StartPageSettings | undefined): Assistant[] {
  const wanted = new Set(Array.isArray(settings?.display_assistants) ? settings.display_assistants : []);
  return list.filter((a) => {
    const id = a._source?.id;
    return typeof id === 'string' && wanted.has(id);
  });
}

const text = (v: unknown) => (typeof v === 'string' ? v : '');

// The start page the server configures, over an empty chat: a logo, an introduction and
// cards of chosen assistants.
export function StartPage({ assistantIDs }: StartPageProps) {
  const visible = useConnectStore((s) => s.visibleStartPage);
  const serverId = useConnectStore((s) => s.currentService?.id);
  const serverEnabled = useConnectStore((s) => s.currentService?.enabled);
  const assistantList = useConnectStore((s) => s.assistantList);
  const isDesktop = useAppStore((s) => s.isDesktop);
  const isDark = useThemeStore((s) => s.isDark);
  const [settings, setSettings] = useState<StartPageSettings>();
  const loader = useRef(new AssistantListLoader());
  const idsKey = (assistantIDs ?? []).join('\n');

  useEffect(() => {
    const connect = useConnectStore.getState();
    if (isDesktop && isCurrentServerUnavailable()) {
      connect.setVisibleStartPage(false);
      return;
    }
    let live = true;
    platformAdapter.invokeBackend('get_system_settings', { serverId }).then(
      (reply) => {
        if (!live) return;
        const appSettings = replyObject<{ app_settings?: { chat?: { start_page?: StartPageSettings } } }>(reply)?.app_settings;
        const startPage = appSettings?.chat?.start_page;
        useConnectStore.getState().setVisibleStartPage(Boolean(startPage?.enabled));
        setSettings(startPage);
      },
      // A server without start page settings leaves the page as it was.
      () => {},
    );
    loader.current.options = { assistantIDs: idsKey ? idsKey.split('\n') : [] };
    void loader.current.fetchAssistant({ pageSize: kAllAssistants, current: 1 }).then(({ list }) => {
      if (live) useConnectStore.getState().setAssistantList(list);
    });
    return () => {
      live = false;
    };
  }, [serverId, isDesktop, idsKey]);

  useEffect(() => {
    if (isDesktop && serverEnabled === false) useConnectStore.getState().setVisibleStartPage(false);
  }, [isDesktop, serverEnabled]);

  if (!visible) return null;
  const hide = () => useConnectStore.getState().setVisibleStartPage(false);
  const logo = isDark ? settings?.logo?.dark || settings?.logo?.light : settings?.logo?.light || settings?.logo?.dark;
  const cards = displayedAssistants(assistantList, settings);

  return (
    <div className="absolute inset-0 z-10 flex flex-col items-center overflow-y-auto bg-background px-8 pt-16 pb-6" data-testid="start-page">
      <button type="button" aria-label="close" data-testid="start-page-close" onClick={hide} className="absolute top-3 right-3 flex h-7 w-7 items-center justify-center rounded hover:bg-accent">
        <SpriteIcon name="font_close" className="h-4 w-4" />
      </button>
      {logo && <img src={logo} alt="" className="h-8" />}
      {settings?.introduction && <p className="mt-4 max-w-xl text-center text-sm text-muted-foreground">{settings.introduction}</p>}
      <div className="mt-6 grid w-full max-w-2xl grid-cols-2 gap-3">
        {cards.map((assistant) => (
          <button
            type="button"
            key={assistant._id ?? text(assistant._source?.id)}
            data-testid="start-page-card"
            onClick={() => {
              useConnectStore.getState().setCurrentAssistant(assistant);
              hide();
            }}
            className="flex items-start gap-3 rounded-xl border border-border p-3 text-left hover:bg-accent"
          >
            <AssistantIcon assistant={assistant} className="h-6 w-6 shrink-0" />
            <span className="flex min-w-0 flex-col">
              <span className="truncate text-sm font-medium">{text(assistant._source?.name)}</span>
              <span className="line-clamp-2 text-xs text-muted-foreground">{text(assistant._source?.description)}</span>
            </span>
          </button>
        ))}
      </div>
    </div>
  );
}
