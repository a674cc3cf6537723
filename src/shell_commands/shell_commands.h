// The `shell_<operation>` commands: the pages' window, monitor, screen capture, file
// metadata, tray, clipboard, dialog and deep-link operations over the shell's
// ShellOperations, plus `current_platform`.
//
//   shell_window_show / _hide / _set_focus {label}          null
//   shell_window_is_visible {label}                          boolean
//   shell_window_size {label}                                {width, height}
//   shell_window_set_size {label, width, height}             null
//   shell_window_position {label}                            {x, y}
//   shell_window_set_position {label, x, y}                  null
//   shell_window_set_always_on_top {label, onTop}            null
//   shell_window_create {label, width?, height?}             null (only "chat")
//   shell_window_set_state {label, state, on}                null
//   shell_window_state {label, state}                        boolean
//       state: "fullscreen", "resizable", "maximized" or "shadow"
//   shell_window_center {label, onCursorMonitor?}            null
//   shell_monitor_from_cursor                                {name, position: {x, y},
//                                                             size: {width, height},
//                                                             scaleFactor} or null
//   shell_capture_targets {kind}                             [{id, name}]
//   shell_capture {kind, id}                                 the PNG's path (granted)
//       kind: "monitor" or "window"
//   shell_file_metadata {path}                               see file_metadata.h
//   shell_tray_set {tooltip?, icon?, menu?}                  null
//   shell_clipboard_write_text {text}                        null
//   shell_file_dialog {save?, directory?, multiple?, title?, defaultPath?, filters?}
//                                                            [paths] or null (cancelled)
//   shell_deep_link_start_links                              [links]
//   shell_emit {event, payload?}                             null
//   shell_process_exit {code?}                               null; the program ends (0)
//   current_platform                                         "linux"
//
// Sizes and positions are logical pixels; monitors are physical ones. A tray menu is a
// list of {id, text, accelerator?, enabled?} and {separator: true}; a click on an item
// raises the event "tray-menu-click" with {id}. `shell_emit` raises one of the pages' own
// events (kPageEvents) to every page, the sender's included; any other name is refused,
// so a page cannot pass itself off as the core. File metadata is read, and a capture
// saved, on the runtime's blocking pool; every other operation runs on the main thread.
// The services outlive the command table.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "lib/json/value.h"
#include "src/dispatch/command_table.h"
#include "src/ports/event_sink.h"
#include "src/ports/file_grants.h"
#include "src/ports/shell_operations.h"
#include "src/runtime/main_thread.h"
#include "src/runtime/runtime.h"

namespace vimo::shell {

struct ShellCommandServices {
  runtime::MainThread& main_thread;
  ShellOperations& operations;  // main thread only
  EventSink& events;
  runtime::Runtime& runtime;  // its blocking pool reads file metadata
  // Captures are granted here, so pages can show them; null: nothing is granted.
  FileGrants* file_grants = nullptr;
};

// The events pages send one another through `shell_emit`: the settings window's store
// announcements, the server list, the theme, the launcher's requests to the settings
// window, and the settings window's requests to the launcher and the update window.
inline constexpr auto kPageEvents = std::to_array<std::string_view>({
    "change-shortcuts-store",
    "change-startup-store",
    "change-connect-store",
    "change-appearance-store",
    "change-extensions-store",
    "change-app-store",
    "server-list-changed",
    "theme-changed",
    "refresh-window-size",
    "open_settings",
    "tab_index",
    "install-extension",
    "config-extension",
    "uninstall-extension",
    "oauth_success",
    "extension_install_success",
    "show-store-extension",
    "open-extension-store",
    "check-update",
    // The selection toolbar hands its text to the main window.
    "selection-action",
    "selection-ask-ai",
});

// Without services (a shell that has none) the operations answer "this command is not
// available yet".
void register_shell_commands(dispatch::CommandTable& table,
                             std::optional<ShellCommandServices> services);

// Reads a tray menu as a page sends it; the error names the first bad item.
ShellResult<std::vector<TrayMenuItem>> parse_tray_menu(const json::Value& menu);

}  // namespace vimo::shell
