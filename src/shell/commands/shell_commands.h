// The `shell_<operation>` commands: the pages' window, tray, clipboard, dialog and
// deep-link operations over the shell's ShellOperations, plus `current_platform`.
//
//   shell_window_show / _hide / _set_focus {label}          null
//   shell_window_is_visible {label}                          boolean
//   shell_window_size {label}                                {width, height}
//   shell_window_set_size {label, width, height}             null
//   shell_window_position {label}                            {x, y}
//   shell_window_set_position {label, x, y}                  null
//   shell_window_set_always_on_top {label, onTop}            null
//   shell_window_create {label, width?, height?}             null (only "chat")
//   shell_tray_set {tooltip?, icon?, menu?}                  null
//   shell_clipboard_write_text {text}                        null
//   shell_file_dialog {save?, directory?, multiple?, title?, defaultPath?, filters?}
//                                                            [paths] or null (cancelled)
//   shell_deep_link_start_links                              [links]
//   current_platform                                         "linux"
//
// Sizes and positions are logical pixels. A tray menu is a list of {id, text,
// accelerator?, enabled?} and {separator: true}; a click on an item raises the event
// "tray-menu-click" with {id}. Every operation runs on the main thread; the services
// outlive the command table.
#pragma once

#include <optional>

#include "lib/json/value.h"
#include "src/dispatch/command_table.h"
#include "src/ports/shell_operations.h"
#include "src/runtime/main_thread.h"

namespace vimo::shell {

struct ShellCommandServices {
  runtime::MainThread& main_thread;
  ShellOperations& operations;  // main thread only
};

// Without services (a shell that has none) the operations answer "this command is not
// available yet".
void register_shell_commands(dispatch::CommandTable& table,
                             std::optional<ShellCommandServices> services);

// Reads a tray menu as a page sends it; the error names the first bad item.
ShellResult<std::vector<TrayMenuItem>> parse_tray_menu(const json::Value& menu);

}  // namespace vimo::shell
