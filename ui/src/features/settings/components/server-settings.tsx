import { useCallback, useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';

import { Button } from '@/components/ui/button';
import { SpriteIcon } from '@/components/ui/sprite-icon';
import { StatusIndicator } from '@/components/ui/status-indicator';
import { Switch } from '@/components/ui/switch';
import { TextField } from '@/components/ui/text-field';
import { listenEvent } from '@/lib/events/emit';
import { copyToClipboard } from '@/lib/helpers/clipboard';
import { openInBrowser } from '@/lib/helpers/open-search-item';
import { useServerList } from '@/lib/hooks/use-server-list';
import { namedCommand } from '@/lib/named-commands';
import { useAppStore } from '@/lib/stores/app-store';
import { useConnectStore } from '@/lib/stores/connect-store';

import { dataSourceIcon, sidebarGroups, signInPageAddress, withSelectedHealth, type ServerRecord } from '@/features/settings/lib/servers';

const kAppIcon = '/icon.ico';

// A picture that falls back to another one when it is missing or fails to load.
function Picture({ src, fallback, className, alt = '' }: { src?: string; fallback: string; className: string; alt?: string }) {
  const [failed, setFailed] = useState(false);
  return <img src={!src || failed ? fallback : src} alt={alt} className={className} onError={() => setFailed(true)} />;
}

// The Servers tab: the servers in a sidebar, adding one, and the selected server's
// details with its switch, refresh, removal, sign-in and data sources. In this window
// the selected server is the command layer's current server.
export function ServerSettings() {
  const { t } = useTranslation();
  const serverList = useConnectStore((s) => s.serverList) as ServerRecord[];
  const selected = useConnectStore((s) => s.cloudSelectService) as ServerRecord;
  const { addServer, enableServer, removeServer, logoutServer, refreshServerList } = useServerList();
  const [isConnect, setIsConnect] = useState(true);
  const [refreshLoading, setRefreshLoading] = useState(false);
  const [loginPending, setLoginPending] = useState(false);
  const lastList = useRef<string | undefined>(undefined);

  const errors = useAppStore((s) => s.errors);

  // The list or the shown errors changed: mark the selected server's health while errors
  // of its own are shown; when that changes the list (compared deeply), store it and select
  // the same server again (or the last one).
  useEffect(() => {
    const connect = useConnectStore.getState();
    const list = withSelectedHealth(serverList, connect.cloudSelectService?.id, errors);
    const text = JSON.stringify(list);
    if (text === lastList.current) return;
    lastList.current = text;
    connect.setServerList(list);
    if (list.length > 0) {
      connect.setCloudSelectService(list.find((s) => s.id === connect.cloudSelectService?.id) ?? list[list.length - 1]!);
    }
  }, [serverList, errors]);

  // Another server chosen: its details, fresh.
  const [shownId, setShownId] = useState(selected?.id);
  if (shownId !== selected?.id) {
    setShownId(selected?.id);
    setRefreshLoading(false);
    setIsConnect(true);
    setLoginPending(false);
  }

  const refresh = useCallback(
    async (id: string | undefined, then?: () => void) => {
      if (!id) return;
      setRefreshLoading(true);
      try {
        await namedCommand('refresh_vimo_server_info', id);
        await refreshServerList();
      } catch (error) {
        // The command layer has shown the failure; the then-action waits for a refresh
        // that works, so a pending sign-in stays pending.
        console.error('refresh server', error);
        return;
      } finally {
        setRefreshLoading(false);
      }
      then?.();
    },
    [refreshServerList],
  );

  const { builtin, others } = sidebarGroups(serverList);
  const entry = (server: ServerRecord) => (
    <button
      key={server.id}
      type="button"
      data-testid="server-entry"
      aria-current={server.id === selected?.id}
      onClick={() => {
        useConnectStore.getState().setCloudSelectService(server);
        setIsConnect(true);
      }}
      className={`flex w-full items-center gap-2 rounded-md px-2 py-2 text-left text-sm ${server.id === selected?.id ? 'bg-accent font-medium' : 'hover:bg-accent/60'}`}
    >
      <Picture src={server.provider?.icon} fallback={kAppIcon} className="h-5 w-5 shrink-0 rounded" />
      <span className="min-w-0 flex-1 truncate">{server.name}</span>
      <StatusIndicator enabled={server.enabled} isPublic={server.public} hasProfile={Boolean(server.profile)} status={server.health?.status} />
    </button>
  );

  return (
    <section className="flex h-full min-h-[480px] gap-4" data-testid="server-settings">
      <aside className="flex w-56 shrink-0 flex-col gap-1 border-r border-border pr-3">
        {builtin.map(entry)}
        <div className="mt-2 px-2 text-xs text-muted-foreground">{t('cloud.sidebar.yourServers')}</div>
        {others.map(entry)}
        <button type="button" data-testid="add-server" onClick={() => setIsConnect(false)} className="mt-2 rounded-md border border-dashed border-border py-2 text-lg text-muted-foreground hover:bg-accent">
          +
        </button>
      </aside>
      <div className="min-w-0 flex-1">
        {isConnect && selected?.id ? (
          <ServerDetails
            server={selected}
            refreshLoading={refreshLoading}
            loginPending={loginPending}
            setLoginPending={setLoginPending}
            onRefresh={(then) => void refresh(selected.id, then)}
            onEnable={(flag) => void enableServer(flag).catch((error: unknown) => console.error('enable server', error))}
            onRemove={() => void removeServer(selected.id!).catch((error: unknown) => console.error('remove server', error))}
            onLogout={() => {
              setRefreshLoading(true);
              logoutServer(selected.id!)
                .catch((error: unknown) => console.error('sign out', error))
                .finally(() => setRefreshLoading(false));
            }}
          />
        ) : (
          <AddServerForm
            onBack={() => setIsConnect(true)}
            onAdd={async (endpoint) => {
              try {
                await addServer(endpoint);
                setIsConnect(true);
              } catch (error) {
                console.error(error);
              }
            }}
          />
        )}
      </div>
    </section>
  );
}

function AddServerForm({ onBack, onAdd }: { onBack: () => void; onAdd: (endpoint: string) => Promise<void> }) {
  const { t } = useTranslation();
  const [endpoint, setEndpoint] = useState('');
  return (
    <form className="flex max-w-md flex-col gap-3" data-testid="add-server-form" onSubmit={(e) => e.preventDefault()}>
      <button type="button" aria-label="Back" onClick={onBack} className="self-start">
        <SpriteIcon name="font_back" className="h-5 w-5" />
      </button>
      <h2 className="text-lg font-semibold">{t('cloud.connect.title')}</h2>
      <p className="text-sm text-muted-foreground">{t('cloud.connect.description')}</p>
      <label className="text-sm font-medium" htmlFor="server-address">
        {t('cloud.connect.serverAddress')}
      </label>
      <TextField
        id="server-address"
        data-testid="server-address"
        placeholder={t('cloud.connect.serverPlaceholder')}
        autoCorrect="off"
        autoCapitalize="off"
        spellCheck={false}
        value={endpoint}
        onChange={(e) => setEndpoint(e.target.value)}
        onKeyDown={(e) => {
          if (e.key !== 'Enter') return;
          e.preventDefault();
          void onAdd(endpoint);
        }}
      />
      <Button data-testid="connect-server" className="self-start" onClick={() => void onAdd(endpoint)}>
        {t('cloud.connect.connect')}
      </Button>
    </form>
  );
}

interface DetailsProps {
  server: ServerRecord;
  refreshLoading: boolean;
  loginPending: boolean;
  setLoginPending: (pending: boolean) => void;
  onRefresh: (then?: () => void) => void;
  onEnable: (flag: boolean) => void;
  onRemove: () => void;
  onLogout: () => void;
}

function ServerDetails({ server, refreshLoading, loginPending, setLoginPending, onRefresh, onEnable, onRemove, onLogout }: DetailsProps) {
  const { t } = useTranslation();
  const enabled = server.enabled !== false;
  return (
    <div className="flex flex-col gap-4" data-testid="server-details">
      <Picture src={server.provider?.banner} fallback={kAppIcon} className="h-24 w-full rounded-md bg-muted object-contain" />
      <div className="flex items-center gap-3">
        <h2 className="min-w-0 flex-1 truncate text-lg font-semibold" title={server.endpoint} data-testid="server-name">
          {server.name}
        </h2>
        <Switch checked={enabled} danger onChange={onEnable} aria-label={enabled ? t('cloud.enable_server') : t('cloud.disable_server')} data-testid="server-enable" />
        <Button size="icon" variant="ghost" aria-label="Website" onClick={() => void openInBrowser(server.provider?.website)}>
          <SpriteIcon name="font_open" className="h-4 w-4" />
        </Button>
        <Button size="icon" variant="ghost" aria-label="Refresh" data-testid="server-refresh" onClick={() => onRefresh()}>
          <span className={refreshLoading ? 'animate-spin' : ''}>↻</span>
        </Button>
        {!server.builtin && (
          <Button size="icon" variant="ghost" aria-label="Remove" data-testid="server-remove" onClick={onRemove}>
            <SpriteIcon name="font_close" className="h-4 w-4" />
          </Button>
        )}
      </div>
      <div className="text-sm text-muted-foreground">
        <div>
          {server.provider?.name} | {server.version?.number} | {server.updated}
        </div>
        <div>{server.provider?.description}</div>
      </div>
      {server.auth_provider?.sso?.url && <AccountSection server={server} loginPending={loginPending} setLoginPending={setLoginPending} onRefresh={onRefresh} onLogout={onLogout} />}
      {Boolean(server.profile) && server.available && <DataSources key={server.id} server={server} />}
    </div>
  );
}

function AccountSection({ server, loginPending, setLoginPending, onRefresh, onLogout }: Pick<DetailsProps, 'server' | 'loginPending' | 'setLoginPending' | 'onRefresh' | 'onLogout'>) {
  const { t } = useTranslation();
  const ssoRequestID = useAppStore((s) => s.ssoRequestID);
  const profile = server.profile as { name?: string; email?: string; avatar?: string } | null | undefined;
  const latest = useRef({ onRefresh, setLoginPending });
  useEffect(() => {
    latest.current = { onRefresh, setLoginPending };
  });

  // A sign-in callback was handled: of a burst, only the last one counts, a second later.
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const stop = listenEvent<{ serverId?: string }>('oauth_success', ({ payload }) => {
      clearTimeout(timer);
      timer = setTimeout(() => {
        if (!payload?.serverId) return;
        latest.current.onRefresh(() => latest.current.setLoginPending(false));
        useAppStore.getState().addError(t('cloud.connect.hints.loginSuccess'), 'info');
      }, 1000);
    });
    return () => {
      clearTimeout(timer);
      stop();
    };
  }, [t]);

  // The core starts the sign-in: a request id of its own for this server, and the page
  // to open; the callback link is accepted only with that id.
  const starting = useRef(false);
  const login = async () => {
    if (loginPending || starting.current) return;
    starting.current = true;
    try {
      const { requestId, url } = await namedCommand<{ requestId: string; url: string }>('start_sso_sign_in', server.id);
      useAppStore.getState().setSsoRequestID(requestId);
      console.log('Open SSO link, requestID:', url);
      void openInBrowser(url);
      setLoginPending(true);
    } catch (error) {
      console.error('start_sso_sign_in', error);
    } finally {
      starting.current = false;
    }
  };

  return (
    <div className="flex flex-col gap-2" data-testid="account-section">
      <h3 className="font-medium">{t('cloud.accountInfo')}</h3>
      {profile ? (
        <div className="flex items-center gap-3" data-testid="account-profile">
          <Picture src={profile.avatar} fallback={kAppIcon} className="h-10 w-10 rounded-full" />
          <div className="min-w-0 flex-1 text-sm">
            <div data-testid="profile-name">{profile.name || '-'}</div>
            <div className="text-muted-foreground">{profile.email || '-'}</div>
          </div>
          <Button size="sm" variant="outline" aria-label="Sign out" data-testid="sign-out" onClick={onLogout}>
            ⎋
          </Button>
        </div>
      ) : (
        <div className="flex flex-col gap-2">
          {loginPending ? (
            <div className="flex items-center gap-2">
              <Button size="sm" variant="outline" onClick={() => setLoginPending(false)} data-testid="login-cancel">
                {t('cloud.cancel')}
              </Button>
              <Button size="sm" variant="ghost" aria-label="Copy" onClick={() => void copyToClipboard(signInPageAddress(server, ssoRequestID))}>
                <SpriteIcon name="font_copy" className="h-4 w-4" />
              </Button>
              <span className="text-xs text-muted-foreground">{t('cloud.manualCopyLink')}</span>
            </div>
          ) : (
            <Button size="sm" className="self-start" onClick={() => void login()} data-testid="login">
              {t('cloud.login')}
            </Button>
          )}
          <div className="flex gap-2 text-xs">
            <button type="button" className="underline" onClick={() => void openInBrowser(server.provider?.eula)}>
              {t('cloud.eula')}
            </button>
            |
            <button type="button" className="underline" onClick={() => void openInBrowser(server.provider?.privacy_policy)}>
              {t('cloud.privacyPolicy')}
            </button>
          </div>
        </div>
      )}
    </div>
  );
}

interface DataSourceRecord {
  id?: string;
  name?: string;
  icon?: string;
  connector?: { id?: string };
}

function DataSources({ server }: { server: ServerRecord }) {
  const { t } = useTranslation();
  const id = server.id!;
  // Each load has a number; loading lasts until the data-source call of the latest ends.
  const [requested, setRequested] = useState(0);
  const [ended, setEnded] = useState(-1);
  const sources = (useConnectStore((s) => s.datasourceData[id]) ?? []) as DataSourceRecord[];
  const connectors = (useConnectStore((s) => s.connector_data[id]) ?? []) as { id?: string; icon?: string }[];
  const endpointHttp = useAppStore((s) => s.endpoint_http);

  useEffect(() => {
    const { setConnectorData, setDatasourceData } = useConnectStore.getState();
    namedCommand<unknown[]>('get_connectors_by_server', id).then(
      (reply) => setConnectorData(Array.isArray(reply) ? reply : [], id),
      (error: unknown) => console.error('get_connectors_by_server', error),
    );
    namedCommand<unknown[]>('datasource_search', { id })
      .then(
        (reply) => setDatasourceData(Array.isArray(reply) ? reply : [], id),
        (error: unknown) => console.error('datasource_search', error),
      )
      .finally(() => setEnded(requested));
  }, [id, requested]);

  return (
    <div className="flex flex-col gap-2" data-testid="data-sources">
      <div className="flex items-center gap-2">
        <h3 className="font-medium">{t('cloud.dataSource.title')}</h3>
        <Button size="icon" variant="ghost" aria-label="Refresh data sources" onClick={() => setRequested((n) => n + 1)}>
          <span className={ended !== requested ? 'animate-spin' : ''}>↻</span>
        </Button>
      </div>
      <div className="grid grid-cols-2 gap-2">
        {sources.map((source) => {
          const icon = dataSourceIcon(source, connectors, endpointHttp);
          return (
            <div key={source.id} className="flex items-center gap-2 rounded-md border border-border px-3 py-2 text-sm" data-testid="data-source">
              {icon.font ? <SpriteIcon name={icon.font} className="h-5 w-5" /> : <Picture src={icon.src} fallback={kAppIcon} className="h-5 w-5" />}
              <span className="truncate">{source.name}</span>
            </div>
          );
        })}
      </div>
    </div>
  );
}
