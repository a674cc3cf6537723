import { buildQueryParams } from '@/lib/helpers/format';
import { platformAdapter } from '@/lib/platform-adapter';
import { getCurrentServer, isCurrentServerUnavailable } from '@/lib/server-session';
import { useConnectStore, type Assistant } from '@/lib/stores/connect-store';

// The paged assistant search shared by the chat's assistant picker, its start page and
// the settings panes. The loaders of a window remember the server of their previous call
// (at first, the server current when the first loader was made), so that switching
// servers makes the new server's first assistant current while opening a view on the
// same server keeps the chosen one.

export interface AssistantPage {
  total: number;
  list: Assistant[];
}

export interface FetchAssistantParams {
  pageSize: number;
  current: number;
  serverId?: string;
  query?: string;
  // A failure is passed on after the usual handling, for a caller that reports it.
  rethrow?: boolean;
}

interface SearchReply {
  hits?: { hits?: Assistant[]; total?: { value?: number } | number };
}

// A reply that is an object, or the JSON text of one; anything else is no reply.
export function replyObject<T extends object>(reply: unknown): T | undefined {
  let value = reply;
  if (typeof value === 'string') {
    try {
      value = JSON.parse(value);
    } catch {
      return undefined;
    }
  }
  return typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as T) : undefined;
}

export class AssistantListLoader {
  private static lastServerId: string | undefined;
  private static started = false;

  // The filter text and the assistant ids the next calls use; a view may change them.
  constructor(public options: { keyword?: string; assistantIDs?: string[] } = {}) {
    if (!AssistantListLoader.started) {
      AssistantListLoader.started = true;
      AssistantListLoader.lastServerId = getCurrentServer()?.id;
    }
  }

  // Forgets the remembered server (tests).
  static reset(): void {
    AssistantListLoader.started = false;
    AssistantListLoader.lastServerId = undefined;
  }

  async fetchAssistant({ pageSize, current, serverId, query, rethrow = false }: FetchAssistantParams): Promise<AssistantPage> {
    if (isCurrentServerUnavailable()) return { total: 0, list: [] };
    const server = serverId ?? getCurrentServer()?.id;
    const params = buildQueryParams({
      from: (current - 1) * pageSize,
      size: pageSize,
      query: query ?? this.options.keyword ?? '',
      fuzziness: 5,
      filters: { enabled: true, id: this.options.assistantIDs ?? [] },
    });
    try {
      const reply = replyObject<SearchReply>(await platformAdapter.fetchAssistant(server, params));
      const list = Array.isArray(reply?.hits?.hits) ? reply.hits.hits : [];
      const total = reply?.hits?.total;
      const connect = useConnectStore.getState();
      if (!connect.currentAssistant?._id || server !== AssistantListLoader.lastServerId) connect.setCurrentAssistant(list[0] ?? null);
      AssistantListLoader.lastServerId = server;
      return { total: typeof total === 'number' ? total : (total?.value ?? 0), list };
    } catch (error) {
      useConnectStore.getState().setCurrentAssistant(null);
      console.error('assistant_search', error);
      if (rethrow) throw error;
      return { total: 0, list: [] };
    }
  }
}
