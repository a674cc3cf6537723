// The command dispatcher: every request of the interface arrives here as a command name
// and a JSON object of arguments and gets exactly one reply.
//
// Immediate commands run on the calling thread (the main thread) and reply before
// `invoke` returns; every other command becomes a task on the runtime, which first reads
// its arguments and replies when it ends. Tasks run concurrently; nothing orders them. A
// failing handler replies its error (a text, or the JSON object of an error record); an
// exception escaping a handler becomes an error reply too, and an Error log line.
#pragma once

#include <string_view>

#include "lib/json/value.h"
#include "src/dispatch/command_table.h"
#include "src/dispatch/reply.h"

namespace vimo::runtime {
class Runtime;
}

namespace vimo::dispatch {

class Dispatcher {
 public:
  // The runtime outlives the dispatcher, and the dispatcher every task it started (stop
  // the runtime first).
  Dispatcher(runtime::Runtime& runtime, CommandTable table)
      : runtime_(runtime), table_(std::move(table)) {}

  // Returns false when `name` is no command (the resolver is then never called);
  // otherwise `resolve` is called exactly once, now or later, from any thread.
  // REQUIRES: called on the main thread.
  bool invoke(std::string_view name, json::Value args, Resolver resolve);

  // Whether `name` is a command; whether it runs on the main thread.
  bool has_command(std::string_view name) const { return table_.find(name) != nullptr; }
  bool is_immediate(std::string_view name) const;

  runtime::Runtime& runtime() const { return runtime_; }

 private:
  runtime::Runtime& runtime_;
  CommandTable table_;
};

}  // namespace vimo::dispatch
