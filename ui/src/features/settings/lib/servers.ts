import type { ErrorEntry } from '@/lib/stores/app-store';
import type { Server } from '@/lib/stores/connect-store';

// The Servers tab's rules apart from the page.

export interface ServerRecord extends Server {
  builtin?: boolean;
  provider?: { name?: string; icon?: string; website?: string; eula?: string; privacy_policy?: string; banner?: string; description?: string };
  version?: { number?: string };
  updated?: string;
  health?: { services?: Record<string, unknown>; status?: string };
  auth_provider?: { sso?: { url?: string } };
}

// The browser's sign-in page for `server` with the request id.
export function signInPageAddress(server: ServerRecord, requestId: string): string {
  return `${server.auth_provider?.sso?.url ?? ''}/?provider=${server.id ?? ''}&product=vimo&request_id=${requestId}`;
}

// The list as the tab stores it when the server list changes: while an error toast of a
// command for the selected server is listed, that server without health is marked "red"
// (other toasts say nothing about the server).
export function withSelectedHealth(list: ServerRecord[], selectedId: string | undefined, errors: readonly ErrorEntry[]): ServerRecord[] {
  if (!selectedId || !errors.some((e) => e.type === 'error' && e.serverId === selectedId)) return list;
  return list.map((s) => (s.id === selectedId ? { ...s, health: { services: s.health?.services ?? {}, status: s.health?.status ?? 'red' } } : s));
}

// The sidebar's order: built-in servers first, then the others, each in list order.
export function sidebarGroups(list: ServerRecord[]): { builtin: ServerRecord[]; others: ServerRecord[] } {
  return { builtin: list.filter((s) => s.builtin), others: list.filter((s) => !s.builtin) };
}

interface DataSource {
  icon?: string;
  connector?: { id?: string };
}

// The icon of a data-source card: an icon-font name, a connector picture (an address
// as is, a path on the current server), or nothing (the default picture).
export function dataSourceIcon(source: DataSource, connectors: { id?: string; icon?: string }[], endpointHttp: string): { font?: string; src?: string } {
  if (source.icon?.startsWith('font_')) return { font: source.icon };
  const icon = connectors.find((c) => c.id === source.connector?.id)?.icon;
  if (!icon) return {};
  if (icon.startsWith('http://') || icon.startsWith('https://')) return { src: icon };
  return { src: `${endpointHttp}${icon}` };
}
