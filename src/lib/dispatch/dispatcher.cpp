/*
 * Finds a command by its name and runs it with the app context, the arguments and the resolver.
 * The constructor moves the commands into a CommandTable that is not changed afterwards, so the
 * pointers find returns stay valid as long as the dispatcher. An exception handed to
 * exception_reply is logged and becomes an error reply.
 */
#include "src/lib/dispatch/dispatcher.h"

#include <string>
#include <unordered_map>
#include <vector>

#include "src/lib/dispatch/command.h"
#include "src/lib/dispatch/command_table.h"
#include "src/util/logging/log.h"

VIMO_LOG_TARGET("vimo_lib::lib::dispatch");

namespace vimo::dispatch {

class CommandTable {
 public:
  explicit CommandTable(std::vector<Command> commands) {
    for (Command& command : commands) {
      std::string_view name = command.name;
      // emplace does not overwrite: of two commands with the same name, the first stays.
      commands_.emplace(name, std::move(command));
    }
  }
  const Command* find(std::string_view name) const {
    auto it = commands_.find(name);
    return it == commands_.end() ? nullptr : &it->second;
  }

 private:
  std::unordered_map<std::string_view, Command> commands_;
};

Reply detail::exception_reply(std::string_view command, std::exception_ptr e) {
  std::string what = "unknown exception";
  try {
    // Rethrowing is the way to reach the type behind an exception_ptr; anything not derived from
    // std::exception keeps the text "unknown exception".
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    what = ex.what();
  } catch (...) {
  }
  LOG_ERROR("command [{}] failed with an exception [{}]", command, what);
  return Reply{false, json::Value(fmt::format("command `{}` failed: {}", command, what))};
}

Dispatcher::Dispatcher(AppContext& app) : Dispatcher(app, all_commands()) {}

Dispatcher::Dispatcher(AppContext& app, std::vector<Command> commands)
    : app_(app), table_(std::make_unique<CommandTable>(std::move(commands))) {}

Dispatcher::~Dispatcher() = default;

bool Dispatcher::invoke(std::string_view name, json::Value args, Resolver resolve) {
  const Command* command = table_->find(name);
  if (command == nullptr) return false;
  command->run(app_, std::move(args), std::move(resolve));
  return true;
}

bool Dispatcher::has_command(std::string_view name) const { return table_->find(name) != nullptr; }

bool Dispatcher::is_immediate(std::string_view name) const {
  const Command* command = table_->find(name);
  return command != nullptr && command->immediate;
}

}  // namespace vimo::dispatch
