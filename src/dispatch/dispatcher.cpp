#include "src/dispatch/dispatcher.h"

#include <fmt/format.h>

#include <exception>
#include <string>

#include "src/runtime/runtime.h"
#include "src/util/logging/log.h"

VIMO_LOG_TARGET("vimo_lib::lib::dispatch");

namespace vimo::dispatch {
namespace {

Reply exception_reply(std::string_view command, std::exception_ptr e) {
  std::string what = "unknown exception";
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    what = ex.what();
  } catch (...) {
  }
  LOG_ERROR("command [{}] failed with an exception [{}]", command, what);
  return Reply{false, json::Value(fmt::format("command `{}` failed: {}", command, what)), {}};
}

// The one task every async command runs as: read the arguments, run the handler's task
// only when they were all read, reply. The command outlives the task (see Dispatcher).
runtime::Task<void> run_async(const Command& command, json::Value args_value, Resolver resolve) {
  Reply reply;
  try {
    CommandArgs args(command.name, std::move(args_value));
    runtime::Task<HandlerResult> work = command.async(args);
    if (args.ok()) {
      HandlerResult result = co_await std::move(work);
      reply = Reply::from(std::move(result));
    } else {
      reply = Reply::from(args.failure());
    }
  } catch (...) {
    reply = exception_reply(command.name, std::current_exception());
  }
  resolve(std::move(reply));
}

}  // namespace

bool Dispatcher::invoke(std::string_view name, json::Value args, Resolver resolve) {
  const Command* command = table_.find(name);
  if (command == nullptr) return false;
  if (!command->immediate) {
    runtime_.spawn(run_async(*command, std::move(args), std::move(resolve)));
    return true;
  }
  Reply reply;
  try {
    CommandArgs call(command->name, std::move(args));
    HandlerResult result = command->immediate_handler(call);
    // A handler that ignored a failed read still answers with that failure.
    reply = Reply::from(call.ok() ? std::move(result) : call.failure());
  } catch (...) {
    reply = exception_reply(command->name, std::current_exception());
  }
  resolve(std::move(reply));
  return true;
}

bool Dispatcher::is_immediate(std::string_view name) const {
  const Command* command = table_.find(name);
  return command != nullptr && command->immediate;
}

}  // namespace vimo::dispatch
