// The command dispatcher: every request of the interface arrives here as a command name
// and a JSON object of arguments and gets exactly one reply.
//
// Nine immediate commands run on the calling thread (the main thread) and reply before
// `invoke` returns; every other command becomes a task on the runtime, which first reads
// its arguments and replies when it ends. Tasks run concurrently; nothing orders them.
// Arguments are read in the order the command lists them; the first that is missing or
// of the wrong shape ends the command with
//   "invalid args `<key>` for command `<name>`: <cause>"
// A failing handler replies its error (a text, or the JSON object of an error record);
// an exception escaping a handler becomes an error reply too.
#pragma once

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "lib/json/value.h"
#include "src/lib/app_context.h"

namespace vimo::dispatch {

struct Reply {
  bool ok = true;
  json::Value value;  // the result, or the error (a string or an error object)
};

using Resolver = std::function<void(Reply)>;

class CommandTable;
struct Command;

class Dispatcher {
 public:
  // With every command of the program.
  explicit Dispatcher(AppContext& app);
  // With the given commands only (for tests).
  Dispatcher(AppContext& app, std::vector<Command> commands);
  ~Dispatcher();

  // Returns false when `name` is no command (the resolver is then never called);
  // otherwise `resolve` is called exactly once, now or later, from any thread.
  // REQUIRES: called on the main thread.
  bool invoke(std::string_view name, json::Value args, Resolver resolve);

  // Whether `name` is a command; whether it runs on the main thread.
  bool has_command(std::string_view name) const;
  bool is_immediate(std::string_view name) const;

 private:
  AppContext& app_;
  std::unique_ptr<CommandTable> table_;
};

}  // namespace vimo::dispatch
