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
