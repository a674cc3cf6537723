import { installServerSession, type ServerLike } from '@/lib/invoke-command';
import { useAppStore } from '@/lib/stores/app-store';
import { useAuthStore } from '@/lib/stores/auth-store';
import { useConnectStore, type Server } from '@/lib/stores/connect-store';
import { useExtensionsStore } from '@/lib/stores/extensions-store';
import { currentWindowLabel } from '@/lib/window-label';

// The current server: the settings window's selection there, `currentService` in every
// other window.
export function getCurrentServer(): Server {
  const s = useConnectStore.getState();
  return currentWindowLabel() === 'settings' ? s.cloudSelectService : s.currentService;
}

export function setCurrentServer(server: Server, both = false): void {
  const connect = useConnectStore.getState();
  if (both) {
    useConnectStore.setState({ cloudSelectService: server, currentService: server });
    return;
  }
  if (currentWindowLabel() === 'settings') {
    if (connect.currentService?.id === server.id) connect.setCurrentService(server);
    const ext = useExtensionsStore.getState();
    if (ext.aiOverviewServer?.id === server.id) ext.setAiOverviewServer(server);
    if (ext.quickAiAccessServer?.id === server.id) ext.setQuickAiAccessServer(server);
    connect.setCloudSelectService(server);
    return;
  }
  connect.setCurrentService(server);
}

// Marks a server as signed out in the interface: gated commands are refused until it
// has a profile again.
export function signOutCurrentServer(id?: string): void {
  const current = getCurrentServer();
  const target = id ?? current?.id;
  if (!target) return;
  if (current?.id === target) {
    useAuthStore.getState().setIsCurrentLogin(false);
    setCurrentServer({ ...current, profile: null }, true);
  }
  const list = useConnectStore.getState().serverList.map((s) => (s.id === target ? { ...s, profile: null } : s));
  useConnectStore.getState().setServerList(list);
}

// The server with this id: this window's current server when it is that one (the
// copy the window keeps up to date), else its entry in the list, else the other
// window's selection.
export function findServer(id: string): Server | undefined {
  const connect = useConnectStore.getState();
  return [getCurrentServer(), ...connect.serverList, connect.currentService, connect.cloudSelectService].find((s) => s?.id === id);
}

// Connects the gated command call to the stores.
export function installStoreServerSession(): void {
  installServerSession({
    currentServer: (): ServerLike => getCurrentServer(),
    server: (id): ServerLike | undefined => findServer(id),
    signOut: (sid) => signOutCurrentServer(sid),
  });
}

// The current server cannot be used: none chosen, disabled or unreachable.
export function isCurrentServerUnavailable(): boolean {
  const server = getCurrentServer();
  return useAppStore.getState().isDesktop && (!server?.id || !server.enabled || !server.available);
}

// The product's own server is current (and, when `checkUsable`, usable).
export function isDefaultServerReady(checkUsable = true): boolean {
  const server = getCurrentServer();
  if (!useAppStore.getState().isDesktop || server?.id !== 'default_vimo_server') return false;
  return !checkUsable || Boolean(server.id && server.enabled && server.available);
}
