/*
 * Registers the three opening commands and turns each outcome into a reply: null on success, the
 * error text on failure. A handler reads its arguments and passes them by value to a coroutine,
 * which logs the request and awaits the opening functions. `open` has one more gate, the record of
 * issued actions.
 */
#include "src/open/open_commands.h"

#include <optional>
#include <string>

#include "src/util/logging/log.h"

VIMO_LOG_TARGET("vimo_lib::common::document");

namespace vimo::open {
namespace {

using dispatch::CommandArgs;
using dispatch::HandlerResult;

HandlerResult to_reply(const OpenOutcome& outcome) {
  if (!outcome) return dispatch::error_text(outcome.error());
  return json::Value(nullptr);
}

// Parameters are values because the coroutine outlives the handler that starts it; references to
// the handler's locals would dangle.
runtime::Task<HandlerResult> open_command(OpenServices s, common::OnOpened on_opened,
                                          std::optional<json::Object> extra_args) {
  LOG_DEBUG("open requested [{}]", common::on_opened_url(on_opened));
  OpenOutcome outcome = co_await open_on_opened(s, std::move(on_opened), std::move(extra_args));
  co_return to_reply(outcome);
}

runtime::Task<HandlerResult> open_url_command(OpenServices s, std::string url) {
  LOG_DEBUG("open url [{}]", url);
  // The page policy applies here, not the one in `s`.
  OpenOutcome outcome = co_await open_with_os(s, std::move(url), os::page_policy());
  co_return to_reply(outcome);
}

runtime::Task<HandlerResult> reveal_item_command(OpenServices s, std::string path) {
  LOG_DEBUG("reveal item [{}]", path);
  OpenOutcome outcome = co_await reveal_with_os(s, std::move(path));
  co_return to_reply(outcome);
}

const char* const kNotIssued =
    "cannot open this: it is not the action of a search result; search for it again";

// A coroutine although it awaits nothing, so that both returns of the `open` handler have one
// type.
runtime::Task<HandlerResult> refuse_not_issued() {
  LOG_WARN("refused to open an action that no search handed out");
  co_return dispatch::error_text(kNotIssued);
}

}  // namespace

void register_open_commands(dispatch::CommandTable& table, const OpenServices& services,
                            std::shared_ptr<const common::IssuedActions> issued) {
  table.add_async("open", [s = services, issued](CommandArgs& args) {
    auto on_opened = args.get<common::OnOpened>("onOpened");
    auto extra_args = args.get<std::optional<json::Object>>("extraArgs");
    // When an argument could not be read the gate is skipped, so the caller learns of the bad
    // argument and not of a refusal. A null `issued` refuses every well-formed action.
    if (args.ok() && (!issued || !issued->was_issued(on_opened))) return refuse_not_issued();
    return open_command(s, std::move(on_opened), std::move(extra_args));
  });
  table.add_async("shell_open_url", [s = services](CommandArgs& args) {
    auto url = args.get<std::string>("url");
    return open_url_command(s, std::move(url));
  });
  table.add_async("shell_reveal_item", [s = services](CommandArgs& args) {
    auto path = args.get<std::string>("path");
    return reveal_item_command(s, std::move(path));
  });
}

}  // namespace vimo::open
