// The program's own commands: the windows it shows and sizes, the log folder and the
// page's log lines, and path normalisation. Registered at start-up; the services outlive
// the command table.
#pragma once

#include "src/dispatch/command_table.h"
#include "src/ports/file_grants.h"
#include "src/ports/window_host.h"
#include "src/runtime/main_thread.h"

namespace vimo {

struct WindowServices {
  runtime::MainThread& main_thread;
  // Used on the main thread only.
  WindowHost& windows;
  // Where icon files handed to the pages are granted; none when the shell serves none.
  FileGrants* file_grants = nullptr;
};

void register_lib_commands(dispatch::CommandTable& table, WindowServices services);

// The commands whose subsystems are not built yet: their arguments are read with their
// final types, then they answer "this command is not available yet". Also registers
// `pending_commands`, which lists every command registered as pending so far.
// REQUIRES: called after every other area has registered its commands.
void register_pending_commands(dispatch::CommandTable& table);

}  // namespace vimo
