/*
 * Connects the page's commands to the updater and the shell's restart. A handler reads its
 * arguments first and then returns a coroutine, which awaits the work and answers a JSON value or
 * an error text. An install can succeed only after a check on the same updater has found that
 * version.
 */
#include "src/update/update_commands.h"

#include "src/util/logging/log.h"

VIMO_LOG_TARGET("vimo_lib::update");

namespace vimo::update {
namespace {

using dispatch::CommandArgs;
using dispatch::error_text;
using dispatch::HandlerResult;

Task<HandlerResult> check(UpdateCommandServices s, bool snapshot) {
  auto found = co_await s.updater->check(snapshot);
  if (!found) co_return error_text(std::move(found).error());
  // The outer result carries a failure, the inner optional the release; finding none is a success
  // and answers null.
  if (!*found) co_return json::Value(nullptr);
  json::Value release = release_to_json(**found, s.updater->services().current_version);
  s.events.emit("update-available", release);
  co_return release;
}

Task<HandlerResult> install(UpdateCommandServices s, std::string version, std::string client_id) {
  auto done = co_await s.updater->install(std::move(version), std::move(client_id));
  if (!done) co_return error_text(std::move(done).error());
  co_return json::Value(nullptr);
}

Task<HandlerResult> relaunch(UpdateCommandServices s) {
  if (!s.relaunch) co_return error_text("this desktop cannot restart the program");
  LOG_INFO("the page restarts the program");
  auto done = co_await s.relaunch();
  if (!done) co_return error_text(std::move(done).error());
  co_return json::Value(nullptr);
}

}  // namespace

void register_update_commands(dispatch::CommandTable& table, UpdateCommandServices s) {
  table.add_async("check_update", [s](CommandArgs& args) {
    // Arguments leave `args` here, and the coroutine gets its own copies, so it does not depend on
    // `args` once suspended.
    bool snapshot = args.get<std::optional<bool>>("snapshot").value_or(false);
    return check(s, snapshot);
  });
  table.add_async("download_and_install_update", [s](CommandArgs& args) {
    auto version = args.get<std::string>("version");
    auto client_id = args.get<std::string>("clientId");
    return install(s, std::move(version), std::move(client_id));
  });
  table.add_async("relaunch_app", [s](CommandArgs&) { return relaunch(s); });
}

}  // namespace vimo::update
