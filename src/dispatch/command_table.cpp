/*
 * Holds the commands by name and checks them against the fixed list. Every registration goes
 * through add, which panics on a repeated name. Call validate once all areas have registered,
 * since before that it reports the first absent command.
 */
#include "src/dispatch/command_table.h"

#include <fmt/format.h>

#include <algorithm>

#include "lib/common/panic.h"
#include "src/dispatch/command_names.h"

namespace vimo::dispatch {

void CommandTable::add(Command command) {
  // Taken before the move because the panic message needs it afterwards.
  std::string_view name = command.name;
  if (!commands_.emplace(name, std::move(command)).second) {
    panic(fmt::format("command `{}` is registered twice", name));
  }
}

void CommandTable::add_async(std::string_view name, AsyncHandler handler) {
  add(Command{name, false, std::move(handler), {}});
}

void CommandTable::add_immediate(std::string_view name, ImmediateHandler handler) {
  add(Command{name, true, {}, std::move(handler)});
}

void CommandTable::add_pending(std::string_view name, std::vector<ArgCheck> args, bool immediate) {
  // Only a view is stored, so the characters of the name must outlive the table.
  pending_.push_back(name);
  ImmediateHandler answer = [args = std::move(args)](CommandArgs& call) -> HandlerResult {
    // Each check runs, but after the first failure the rest change nothing, so the reply names the
    // first bad argument in list order.
    for (const ArgCheck& a : args) a.check(call, a.key);
    if (!call.ok()) return call.failure();
    return error_text("this command is not available yet");
  };
  if (immediate) {
    add(Command{name, true, {}, std::move(answer)});
  } else {
    // Answered on the runtime like the finished command will be.
    add(Command{name,
                false,
                [answer = std::move(answer)](CommandArgs& call) -> runtime::Task<HandlerResult> {
                  // `answer` lives in the handler object and `call` is a reference, so both must
                  // stay alive until the task has finished.
                  co_return answer(call);
                },
                {}});
  }
}

const Command* CommandTable::find(std::string_view name) const {
  auto it = commands_.find(name);
  // The pointer refers to the table's own entry; the caller does not own it.
  return it == commands_.end() ? nullptr : &it->second;
}

std::vector<std::string_view> CommandTable::names() const {
  std::vector<std::string_view> out;
  for (const auto& [name, command] : commands_) out.push_back(name);
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string_view> CommandTable::pending_names() const {
  std::vector<std::string_view> out = pending_;
  std::sort(out.begin(), out.end());
  return out;
}

std::optional<std::string> CommandTable::validate() const {
  // The two loops together require equal sets: the first finds listed names with no command, the
  // second commands with no listing. Only the first mismatch is reported.
  for (std::string_view name : kCommandNames) {
    if (!commands_.contains(name)) return fmt::format("command `{}` is not registered", name);
  }
  for (const auto& [name, command] : commands_) {
    if (std::find(kCommandNames.begin(), kCommandNames.end(), name) == kCommandNames.end()) {
      return fmt::format("command `{}` is not in the list of commands", name);
    }
  }
  return std::nullopt;
}

}  // namespace vimo::dispatch
