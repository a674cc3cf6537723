/*
 * Ends the process after reporting a broken invariant or an uncaught exception. Direct panics and
 * the terminate handler both go through panic_with, which runs the current hook and exits. The
 * hook pointer is the only shared state and is atomic, so it can be replaced while other threads
 * panic.
 */
#include "lib/common/panic.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>

namespace vimo {
namespace {

void default_hook(const PanicInfo& info) {
  std::fprintf(stderr, "panicked at %s:%u:%u:\n%s\n", info.file.c_str(), info.line, info.column,
               info.message ? info.message->c_str() : "Unknown panic message");
}

std::atomic<PanicHook> g_hook{&default_hook};

[[noreturn]] void terminate_handler() {
  PanicInfo info{.message = std::nullopt, .file = "<uncaught exception>"};
  if (std::exception_ptr current = std::current_exception()) {
    try {
      // Rethrowing is how the payload's type is found; a payload not derived from std::exception
      // leaves the message absent.
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      info.message = e.what();
    } catch (...) {
    }
  } else {
    info.message = "terminate called without an active exception";
  }
  panic_with(info);
}

}  // namespace

// Null restores the default hook, so panic_with can call the stored pointer unchecked.
void set_panic_hook(PanicHook hook) { g_hook.store(hook ? hook : &default_hook); }

void panic_with(const PanicInfo& info) {
  g_hook.load()(info);
  // _Exit runs no destructors or atexit handlers and need not flush streams, so buffered output is
  // written out first.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(101);
}

void panic(std::string message, std::source_location location) {
  panic_with(PanicInfo{.message = std::move(message),
                       .file = location.file_name(),
                       .line = location.line(),
                       .column = location.column()});
}

void install_terminate_handler() { std::set_terminate(&terminate_handler); }

}  // namespace vimo
