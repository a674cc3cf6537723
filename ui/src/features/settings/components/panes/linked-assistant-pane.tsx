import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';

import { AssistantListLoader } from '@/components/ui/assistant-list-loader';
import { Select } from '@/components/ui/select';
import { errorMessage } from '@/lib/errors/error-message';
import { setCurrentServer } from '@/lib/server-session';
import { useAppStore } from '@/lib/stores/app-store';
import type { Assistant, Server } from '@/lib/stores/connect-store';
import { useConnectStore } from '@/lib/stores/connect-store';
import { useExtensionsStore } from '@/lib/stores/extensions-store';

type Feature = 'quickAiAccess' | 'aiOverview';
type Loaded = { serverId: string; assistants: Record<string, unknown>[] };

const usable = (s: Server) => Boolean(s.enabled && s.available && (s.public || s.profile));
const text = (v: unknown) => (typeof v === 'string' || typeof v === 'number' ? String(v) : '');
const optionOf = (record: { id?: unknown; name?: unknown }) => ({ value: text(record.id), label: text(record.name) || text(record.id) });

function storeChoice(feature: Feature, next: { server?: Server; assistant?: Assistant }) {
  const ext = useExtensionsStore.getState();
  if (feature === 'aiOverview') {
    if ('server' in next) ext.setAiOverviewServer(next.server);
    if ('assistant' in next) ext.setAiOverviewAssistant(next.assistant);
  } else {
    if ('server' in next) ext.setQuickAiAccessServer(next.server);
    if ('assistant' in next) ext.setQuickAiAccessAssistant(next.assistant);
  }
}

function storedOf(feature: Feature) {
  const ext = useExtensionsStore.getState();
  return feature === 'aiOverview'
    ? { server: ext.aiOverviewServer, assistant: ext.aiOverviewAssistant }
    : { server: ext.quickAiAccessServer, assistant: ext.quickAiAccessAssistant };
}

// The usable servers and the one to start with: the stored one when usable, else the first.
function startingServers(feature: Feature): { servers: Server[]; server: Server | undefined } {
  try {
    const servers = useConnectStore.getState().serverList.filter(usable);
    const stored = storedOf(feature).server;
    return { servers, server: servers.find((s) => s.id === stored?.id) ?? servers[0] };
  } catch (error) {
    useAppStore.getState().addError(`Failed to load servers: ${errorMessage(error)}`);
    return { servers: [], server: undefined };
  }
}

// The server and assistant a feature of the launcher asks (Quick AI Access or the AI
// overview). The chosen server also becomes this window's current server, so the
// assistant search runs against it.
export function LinkedAssistantPane({ feature }: { feature: Feature }) {
  const { t } = useTranslation();
  const loader = useRef(new AssistantListLoader());
  const [{ servers, server: first }] = useState(() => startingServers(feature));
  const [server, setServer] = useState<Server | undefined>(first);
  const [loaded, setLoaded] = useState<Loaded | undefined>();
  const storedAssistant = useExtensionsStore((s) => (feature === 'aiOverview' ? s.aiOverviewAssistant : s.quickAiAccessAssistant));
  const serverId = server?.id;

  useEffect(() => {
    if (server) setCurrentServer(server);
  }, [server]);

  useEffect(() => {
    if (!serverId) return;
    let live = true;
    // Without a usable server the loader answers an empty list without asking.
    loader.current.fetchAssistant({ current: 1, pageSize: 100, serverId, query: '', rethrow: true }).then(
      ({ list }) => {
        if (!live) return;
        const hits = list.map((h) => h._source ?? {});
        setLoaded({ serverId, assistants: hits });
        const current = storedOf(feature).assistant as { id?: unknown } | undefined;
        storeChoice(feature, { assistant: hits.find((a) => a.id === current?.id) ?? hits[0] });
      },
      (error: unknown) => {
        if (!live) return;
        useAppStore.getState().addError(`Failed to fetch assistants: ${errorMessage(error)}`);
        setLoaded({ serverId, assistants: [] });
        storeChoice(feature, { assistant: undefined });
      },
    );
    return () => {
      live = false;
    };
  }, [feature, serverId]);

  const loading = Boolean(serverId && loaded?.serverId !== serverId);
  const assistants = serverId && loaded?.serverId === serverId ? loaded.assistants : [];

  return (
    <div className="flex flex-col gap-3 text-sm" data-testid={`linked-assistant-${feature}`}>
      <p className="text-muted-foreground">{t(feature === 'aiOverview' ? 'settings.extensions.aiOverview.description' : 'settings.extensions.quickAiAccess.description')}</p>
      <div className="font-medium">{t('settings.extensions.shardAi.details.linkedAssistant.title')}</div>
      <label className="flex items-center justify-between gap-3">
        {t('settings.extensions.shardAi.details.linkedAssistant.label.vimoServer')}
        <Select
          value={serverId}
          options={servers.map(optionOf)}
          onChange={(id) => {
            const next = servers.find((s) => s.id === id);
            setServer(next);
            storeChoice(feature, { server: next });
          }}
        />
      </label>
      <label className="flex items-center justify-between gap-3">
        {t('settings.extensions.shardAi.details.linkedAssistant.label.aiAssistant')}
        <Select
          value={text((storedAssistant as { id?: unknown } | undefined)?.id) || undefined}
          disabled={loading}
          placeholder={loading ? t('common.loading') : 'Select'}
          options={assistants.map(optionOf)}
          onChange={(id) => storeChoice(feature, { assistant: assistants.find((a) => text(a.id) === id) })}
        />
      </label>
    </div>
  );
}
