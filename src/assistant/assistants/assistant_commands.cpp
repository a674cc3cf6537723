/*
 * Binds the three assistant reads to their command names in the table. Each handler reads its
 * arguments, starts a small coroutine that awaits the matching `assistant_*` function, and passes
 * the outcome through `reply`, so the caller gets the server's JSON or the HTTP error in its JSON
 * form.
 */
#include "src/assistant/assistants/assistants.h"

namespace vimo::assistant {
namespace {

using dispatch::CommandArgs;
using dispatch::HandlerResult;

HandlerResult reply(HttpResult<json::Value> result) {
  if (!result) return std::unexpected(http::serialize_http_request_error(result.error()));
  return std::move(*result);
}

Task<HandlerResult> search(AssistantServices s, std::string server_id,
                           std::optional<std::vector<std::string>> query_params) {
  co_return reply(co_await assistant_search(s, std::move(server_id), std::move(query_params)));
}

Task<HandlerResult> get(AssistantServices s, std::string server_id, std::string assistant_id) {
  co_return reply(co_await assistant_get(s, std::move(server_id), std::move(assistant_id)));
}

Task<HandlerResult> get_multi(AssistantServices s, std::string assistant_id) {
  co_return reply(co_await assistant_get_multi(s, std::move(assistant_id)));
}

}  // namespace

// The lambdas are plain functions, not coroutines: they move the arguments into by-value coroutine
// parameters, so no coroutine keeps a reference to `args` after the handler returns. `s` is copied
// but holds references, so its services must stay alive while a command runs.
void register_assistant_commands(dispatch::CommandTable& table, AssistantServices s) {
  using Strings = std::vector<std::string>;
  table.add_async("assistant_search", [s](CommandArgs& args) {
    auto server_id = args.get<std::string>("serverId");
    auto query_params = args.get<std::optional<Strings>>("queryParams");
    return search(s, std::move(server_id), std::move(query_params));
  });
  table.add_async("assistant_get", [s](CommandArgs& args) {
    auto server_id = args.get<std::string>("serverId");
    auto assistant_id = args.get<std::string>("assistantId");
    return get(s, std::move(server_id), std::move(assistant_id));
  });
  table.add_async("assistant_get_multi", [s](CommandArgs& args) {
    return get_multi(s, args.get<std::string>("assistantId"));
  });
}

}  // namespace vimo::assistant
