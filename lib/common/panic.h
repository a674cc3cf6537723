// Stopping the program on a broken invariant.
//
// `panic` hands the message and the place it was called from to the installed panic
// hook (the program installs one that writes a panic report, see src/lib), then ends the
// process with exit code 101. Any thread may panic; the hook must cope with several at
// once. Only for programming errors: whatever a page, a stored file or a server can
// cause is an error value, never a panic.
#pragma once

#include <optional>
#include <source_location>
#include <string>

namespace vimo {

struct PanicInfo {
  // The panic's text; absent when the payload was not text (an exception that carries
  // something else, for instance).
  std::optional<std::string> message;
  std::string file;
  unsigned line = 0;
  unsigned column = 0;
};

using PanicHook = void (*)(const PanicInfo&);

// Replaces the hook. The default one writes the message to standard error.
void set_panic_hook(PanicHook hook);

[[noreturn]] void panic(std::string message,
                        std::source_location location = std::source_location::current());

// Runs the hook for `info` and ends the process; for payloads that are not text.
[[noreturn]] void panic_with(const PanicInfo& info);

// Routes exceptions that nothing caught (std::terminate) through the panic hook: the
// message is what() for a std::exception and absent for any other payload.
void install_terminate_handler();

}  // namespace vimo
