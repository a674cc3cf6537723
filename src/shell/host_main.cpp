// vimo-host: the core with the loopback shell backend, for browser tests and development.
// Serves the interface and the command bridge on 127.0.0.1 until interrupted.
//
//   vimo-host [--port N]
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "src/dispatch/dispatcher.h"
#include "src/lib/core_services.h"
#include "src/lib/panic_hook.h"
#include "src/shell/bridge/bridge.h"
#include "src/shell/host/host_server.h"
#include "src/shell/host/memory_autostart.h"
#include "src/shell/host/recording_shell.h"
#include "src/os/opener/recording_opener.h"
#include "src/ports/recording_window_host.h"
#include "src/util/logging/logging.h"

int main(int argc, char** argv) {
  using namespace vimo;
  set_panic_hook(&panic_hook);
  install_terminate_handler();

  unsigned long port = 0;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--port" && i + 1 < argc) {
      char* end = nullptr;
      port = std::strtoul(argv[++i], &end, 10);
      if (*end != '\0' || port > 65535) {
        std::fprintf(stderr, "vimo-host: --port takes a number from 0 to 65535\n");
        return 2;
      }
    } else {
      std::fprintf(stderr, "usage: vimo-host [--port N]\n");
      return 2;
    }
  }

  // Signals are taken by sigwait below, never by a handler on some other thread.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  log::init_logging();
  CoreServices core;
  runtime::LoopMainThread main_thread;
  shell::HostServer server(shell::embedded_interface_files(), shell::make_bridge_token());
  RecordingWindowHost windows;
  shell::MemoryAutostart autostart;  // a development server must not start at login
  // No desktop: the shell operations, the hotkeys and the main window are records.
  shell::RecordingShell recording;
  shortcut::HotkeyRegistry hotkeys(recording);
  shortcut::MainWindow main_window(recording, server);
  os::RecordingOpener opener;  // nor does it open anything on the machine
  dispatch::Dispatcher dispatcher(
      core.runtime, core.command_table({main_thread, server, windows, autostart, &opener,
                                        &hotkeys, &main_window, &recording,
                                        server.file_grants()}));
  shell::Bridge bridge(main_thread, dispatcher);
  server.set_bridge(&bridge);

  auto bound = server.start(static_cast<uint16_t>(port));
  if (!bound) {
    std::fprintf(stderr, "vimo-host: %s\n", bound.error().c_str());
    return 1;
  }
  std::printf("vimo-host listening on http://127.0.0.1:%u/ui?vimo_token=%s\n", unsigned{*bound},
              server.token().c_str());
  std::fflush(stdout);

  int signal = 0;
  sigwait(&stop_signals, &signal);
  // No new requests, then no queued closure may outlive the dispatcher they call.
  server.stop();
  main_thread.stop();
  core.runtime.shutdown();
  return 0;
}
