// The table of commands: every area registers its commands here at start-up, by name.
//
// A command is a name and a handler that reads its arguments from `CommandArgs`:
//  - an async command's handler reads its arguments and returns the task that does the
//    work; the task runs on the runtime only when every argument was read, and replies
//    when it ends:
//
//      table.add_async("change_autostart", [&autostart](CommandArgs& args) {
//        bool open = args.get<bool>("open");
//        return change_autostart(autostart, open);  // a Task<HandlerResult>, not started
//      });
//
//  - an immediate command runs on the main thread and replies before `invoke` returns;
//    its handler checks `args.ok()` itself before doing anything;
//  - a pending command is one whose work this build does not do yet: its arguments are
//    checked with their final types, then it answers "this command is not available yet".
//
// Every name must be one of command_names.h's and be registered once (`validate`). Built
// on the start-up thread, then only read.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "src/dispatch/command_args.h"
#include "src/runtime/runtime.h"

namespace vimo::dispatch {

using AsyncHandler = std::function<runtime::Task<HandlerResult>(CommandArgs&)>;
using ImmediateHandler = std::function<HandlerResult(CommandArgs&)>;

// One argument of a pending command: its key and a check of its shape.
struct ArgCheck {
  std::string_view key;
  void (*check)(CommandArgs&, std::string_view key);
};

template <class T>
ArgCheck arg(std::string_view key) {
  return ArgCheck{key, [](CommandArgs& args, std::string_view k) { args.check<T>(k); }};
}

struct Command {
  std::string_view name;
  bool immediate = false;
  AsyncHandler async;                  // async commands
  ImmediateHandler immediate_handler;  // immediate and pending commands
};

class CommandTable {
 public:
  // REQUIRES: `name` outlives the table (a literal) and is not registered yet.
  void add_async(std::string_view name, AsyncHandler handler);
  void add_immediate(std::string_view name, ImmediateHandler handler);
  void add_pending(std::string_view name, std::vector<ArgCheck> args, bool immediate = false);

  const Command* find(std::string_view name) const;
  std::vector<std::string_view> names() const;
  // The commands registered with `add_pending`, sorted.
  std::vector<std::string_view> pending_names() const;

  // Nothing when every registered name is a known command and every known command is
  // registered; otherwise a text naming the first difference.
  std::optional<std::string> validate() const;

 private:
  void add(Command command);
  std::unordered_map<std::string_view, Command> commands_;
  std::vector<std::string_view> pending_;
};

}  // namespace vimo::dispatch
