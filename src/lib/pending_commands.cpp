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

  // Servers.

  // Assistant, chat, attachments and speech.
  table.add_pending("assistant_search",
                    {arg<string>("serverId"), arg<optional<Strings>>("queryParams")});
  table.add_pending("assistant_get", {arg<string>("serverId"), arg<string>("assistantId")});
  table.add_pending("assistant_get_multi", {arg<string>("assistantId")});
  table.add_pending("upload_attachment", {arg<string>("serverId"), arg<Strings>("filePaths")});
  table.add_pending("get_attachment_by_ids",
                    {arg<string>("serverId"), arg<Strings>("attachments")});
  table.add_pending("delete_attachment", {arg<string>("serverId"), arg<string>("id")});
  table.add_pending("transcription", {arg<string>("serverId"), arg<string>("audioContent")});
  table.add_pending("synthesize", {arg<string>("clientId"), arg<string>("serverId"),
                                   arg<string>("voice"), arg<string>("content")});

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
