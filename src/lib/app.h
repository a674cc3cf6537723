// Program entry and start-up.
//
// `app_main` installs the panic hook and runs the application; `run` builds the
// application description, registers the desktop shell's services in their fixed order
// and hands the main thread to the shell's event loop. Main thread only.
#pragma once

namespace vimo {

// The process entry; returns the exit code.
int app_main();

int run();

}  // namespace vimo
