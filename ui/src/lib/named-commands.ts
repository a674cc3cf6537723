import { invoke } from '@/lib/bridge/bridge';
import type { CommandArgs } from '@/lib/bridge/protocol';
import { invokeCommand } from '@/lib/invoke-command';

// The named command table: how each name's arguments become the core's, and whether
// the call passes the sign-in gate of `invokeCommand`.

type Shape = (...args: unknown[]) => CommandArgs;

const none: Shape = () => ({});
const id: Shape = (value) => ({ id: value });
const object: Shape = (value) => ({ ...(value as CommandArgs) });

const kGated: Record<string, Shape> = {
  list_vimo_servers: none,
  add_vimo_server: (endpoint) => ({ endpoint }),
  enable_server: id,
  disable_server: id,
  remove_vimo_server: id,
  logout_vimo_server: id,
  refresh_vimo_server_info: id,
  start_sso_sign_in: (serverId) => ({ serverId }),
  handle_sso_callback: object,
  get_connectors_by_server: id,
  datasource_search: object,
  mcp_server_search: object,
  chat_history: (a) => ({ from: 0, size: 20, query: '', ...(a as CommandArgs) }),
  session_chat_history: (a) => ({ from: 0, size: 20, ...(a as CommandArgs) }),
  open_session_chat: object,
  close_session_chat: object,
  cancel_session_chat: object,
  chat_create: object,
  chat_chat: object,
  delete_session_chat: (serverId, sessionId) => ({ serverId, sessionId }),
  update_session_chat: object,
  assistant_search: object,
  assistant_get: object,
  assistant_get_multi: object,
  get_attachment_by_ids: object,
  delete_attachment: object,
  transcription: object,
  query_vimo_fusion: object,
  upload_attachment: object,
  get_app_search_source: none,
};

const kStraight: Record<string, Shape> = {
  change_autostart: (open) => ({ open }),
  change_shortcut: (key) => ({ key }),
  get_current_shortcut: none,
  unregister_shortcut: none,
  hide_vimo: none,
  show_vimo: none,
  show_settings: none,
  show_check: none,
  hide_check: none,
};

export const kNamedCommands: readonly string[] = [...Object.keys(kGated), ...Object.keys(kStraight)];

export async function namedCommand<T = unknown>(name: string, ...args: unknown[]): Promise<T> {
  const gated = Object.hasOwn(kGated, name) ? kGated[name] : undefined;
  if (gated) {
    const reply = await invokeCommand<unknown>(name, gated(...args));
    if (name === 'upload_attachment') {
      const r = reply as { acknowledged?: boolean; attachments?: unknown } | null;
      return (r?.acknowledged ? r.attachments : undefined) as T;
    }
    return reply as T;
  }
  const straight = Object.hasOwn(kStraight, name) ? kStraight[name] : undefined;
  if (straight) return invoke<T>(name, straight(...args));
  throw new Error(`Command ${name} not found`);
}
