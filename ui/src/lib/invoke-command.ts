import { invoke } from '@/lib/bridge/bridge';
import type { CommandArgs } from '@/lib/bridge/protocol';
import { errorMessage, failureToastText } from '@/lib/errors/error-message';
import { infoLog } from '@/lib/helpers/loggers';
import { useAppStore } from '@/lib/stores/app-store';

// The gated call for commands that work against a server: refused while the server the
// call names (else the current one) has no signed-in profile, failures turned into
// toasts, and an "Unauthorized" answer signs the user out of that server instead of a
// toast.

export const kAuthRequiredMessage = 'This command requires authentication';

// Commands that run without a signed-in profile.
export const kSignInExempt: ReadonlySet<string> = new Set([
  'list_vimo_servers',
  'add_vimo_server',
  'enable_server',
  'disable_server',
  'remove_vimo_server',
  'logout_vimo_server',
  'refresh_vimo_server_info',
  'start_sso_sign_in',
  'handle_sso_callback',
  'query_vimo_fusion',
  'open_session_chat',
]);

// Commands whose `id` argument is a server's id; every other command names its server
// with `serverId`, if at all.
const kServerIdArgument: ReadonlySet<string> = new Set([
  'enable_server',
  'disable_server',
  'remove_vimo_server',
  'logout_vimo_server',
  'refresh_vimo_server_info',
  'get_connectors_by_server',
  'datasource_search',
]);

// The id of the server a call works against, when its arguments name one.
export function namedServerId(name: string, args: CommandArgs): string | undefined {
  const value = kServerIdArgument.has(name) ? args.id : args.serverId;
  return typeof value === 'string' && value !== '' ? value : undefined;
}

export interface ServerLike {
  id?: string;
  profile?: unknown;
  enabled?: boolean;
  available?: boolean;
}

// Where the current server comes from and how to sign out of it. The server stores
// install the real one; until then there is no current server, so only exempt
// commands pass.
export interface ServerSession {
  currentServer(): ServerLike | undefined;
  // The known server with this id, if any.
  server(id: string): ServerLike | undefined;
  signOut(id?: string): Promise<void> | void;
}

const noSession: ServerSession = { currentServer: () => undefined, server: () => undefined, signOut: () => {} };
let session: ServerSession = noSession;

export function installServerSession(next: ServerSession | null): void {
  session = next ?? noSession;
}

export async function invokeCommand<T = unknown>(name: string, args: CommandArgs = {}): Promise<T> {
  const serverId = namedServerId(name, args);
  const target = serverId === undefined ? session.currentServer() : session.server(serverId);
  if (!kSignInExempt.has(name) && !target?.profile) {
    console.error(kAuthRequiredMessage);
    throw new Error(kAuthRequiredMessage);
  }
  try {
    const reply = await invoke<unknown>(name, args);
    toastSourceFailures(reply);
    let shown = reply;
    if (typeof reply === 'string') {
      let parsed: unknown;
      try {
        parsed = JSON.parse(reply);
      } catch (error) {
        throw new Error(errorMessage(error));
      }
      if (typeof parsed === 'string') throw new Error(reply);
      shown = parsed;
    }
    // Written after this task: a search's results are not held up by the console.
    setTimeout(() => infoLog(name, shown), 0);
    return reply as T;
  } catch (error) {
    console.error(name, error);
    const message = errorMessage(error);
    if (message.includes('Unauthorized')) {
      void Promise.resolve(session.signOut(serverId)).catch((e: unknown) =>
        console.error('signing out failed', e),
      );
    } else {
      // The toast remembers the server that failed when the call was about one.
      const failedServer = serverId ?? (kSignInExempt.has(name) ? undefined : target?.id);
      useAppStore.getState().addError(failureToastText(name, error), 'error', failedServer);
    }
    throw error instanceof Error ? error : Object.assign(new Error(message), { cause: error });
  }
}

// A federated search that no source answered: one toast per failed source.
function toastSourceFailures(reply: unknown): void {
  if (typeof reply !== 'object' || reply === null) return;
  const { failed, hits } = reply as { failed?: unknown; hits?: unknown };
  if (!Array.isArray(failed) || failed.length === 0) return;
  if (!Array.isArray(hits) || hits.length !== 0) return;
  const { addError } = useAppStore.getState();
  for (const failure of failed) {
    const text = (failure as { error?: unknown } | null)?.error;
    addError(typeof text === 'string' ? text : errorMessage(text));
  }
}
