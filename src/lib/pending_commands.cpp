// The commands whose subsystems are not built yet. Their arguments are already read with
// their final types, so callers see the final errors. A subsystem that arrives moves its
// commands into its own command file.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "src/lib/lib_commands.h"

namespace vimo {

void register_pending_commands(dispatch::CommandTable& table) {
  using dispatch::arg;
  using std::optional;
  using std::string;
  using Strings = std::vector<string>;
  using Object = json::Object;

  // Servers.

  // Assistant, chat, attachments and speech.
  table.add_pending("chat_create", {arg<string>("serverId"), arg<optional<string>>("message"),
                                    arg<optional<Strings>>("attachments"),
                                    arg<optional<Object>>("queryParams"), arg<string>("clientId")});
  table.add_pending("chat_chat",
                    {arg<string>("serverId"), arg<string>("sessionId"),
                     arg<optional<string>>("message"), arg<optional<Strings>>("attachments"),
                     arg<optional<Object>>("queryParams"), arg<string>("clientId")});
  for (std::string_view name : {"open_session_chat", "close_session_chat", "delete_session_chat"}) {
    table.add_pending(name, {arg<string>("serverId"), arg<string>("sessionId")});
  }
  table.add_pending("cancel_session_chat", {arg<string>("serverId"), arg<string>("sessionId"),
                                            arg<optional<Object>>("queryParams")});
  table.add_pending("update_session_chat",
                    {arg<string>("serverId"), arg<string>("sessionId"),
                     arg<optional<string>>("title"), arg<optional<Object>>("context")});
  table.add_pending("session_chat_history", {arg<string>("serverId"), arg<string>("sessionId"),
                                             arg<uint32_t>("from"), arg<uint32_t>("size")});
  table.add_pending("chat_history", {arg<string>("serverId"), arg<uint32_t>("from"),
                                     arg<uint32_t>("size"), arg<optional<string>>("query")});
  table.add_pending("ask_ai", {arg<string>("message"), arg<string>("serverId"),
                               arg<string>("assistantId"), arg<string>("clientId")});

  // Built-in extensions: applications.

  // Last, once every area has registered: the pages ask which commands are not built yet,
  // to show their controls switched off with a word of explanation.
  json::Array pending;
  for (std::string_view name : table.pending_names()) pending.emplace_back(std::string(name));
  table.add_immediate("pending_commands",
                      [pending = json::Value(std::move(pending))](dispatch::CommandArgs&) {
                        return dispatch::HandlerResult(pending);
                      });
}

}  // namespace vimo
