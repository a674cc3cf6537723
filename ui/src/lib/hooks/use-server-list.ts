import { useCallback, useEffect } from 'react';

import { invoke } from '@/lib/bridge/bridge';
import { namedCommand } from '@/lib/named-commands';
import { setCurrentServer, getCurrentServer, signOutCurrentServer } from '@/lib/server-session';
import { useConnectStore, type Server } from '@/lib/stores/connect-store';

// Loads the server list into `serverList`. It never fails visibly: the call goes
// straight to the core (no toast) and a failure leaves an empty list.
export async function loadServerList(): Promise<Server[]> {
  const { setServerList } = useConnectStore.getState();
  try {
    const reply = await invoke<unknown>('list_vimo_servers');
    if (Array.isArray(reply)) {
      setServerList(reply as Server[]);
      return reply as Server[];
    }
    console.error('Invalid server list response:', reply);
  } catch (error) {
    console.error('Failed to fetch server list:', error);
  }
  setServerList([]);
  return [];
}

export function useServerList() {
  useEffect(() => {
    void loadServerList();
  }, []);

  const addServer = useCallback(async (endpoint: string) => {
    if (!endpoint) throw new Error('Endpoint is required');
    if (!endpoint.startsWith('http://') && !endpoint.startsWith('https://')) throw new Error('Invalid Endpoint');
    const added = await namedCommand<Server>('add_vimo_server', endpoint);
    await loadServerList();
    setCurrentServer(added);
    return added;
  }, []);

  const enableServer = useCallback(async (flag: boolean) => {
    const current = getCurrentServer();
    if (!current?.id) throw new Error('No current service selected');
    await namedCommand(flag ? 'enable_server' : 'disable_server', current.id);
    setCurrentServer({ ...current, enabled: flag });
    await loadServerList();
  }, []);

  const removeServer = useCallback(async (id: string) => {
    await namedCommand('remove_vimo_server', id);
    await loadServerList();
  }, []);

  const logoutServer = useCallback(async (id: string) => {
    await namedCommand('logout_vimo_server', id);
    signOutCurrentServer(id);
    await loadServerList();
  }, []);

  return { getAllServerList: loadServerList, refreshServerList: loadServerList, addServer, enableServer, removeServer, logoutServer };
}
