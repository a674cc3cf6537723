// The global shortcut's commands and its start-up step.
//
//   show_vimo / hide_vimo    show the main window at the pointer / hide it
//   get_current_shortcut     the stored shortcut text
//   change_shortcut {key}    register a new shortcut that toggles the main window, then
//                            store it ("invalid shortcut …", "Failed to register new
//                            shortcut key '…'")
//   unregister_shortcut      release the stored shortcut ("failed to unregister shortcut")
//
// The shortcut lives under `vimo_global_shortcut` in the settings store, default
// "ctrl+shift+space". Every window operation and every registry call runs on the main
// thread: the commands hop to it. The services outlive the command table.
#pragma once

#include <optional>
#include <string_view>

#include "src/dispatch/command_table.h"
#include "src/runtime/main_thread.h"
#include "src/settings/kv_store.h"
#include "src/shortcut/hotkey_registry.h"
#include "src/shortcut/main_window.h"

namespace vimo::shortcut {

inline constexpr std::string_view kShortcutKey = "vimo_global_shortcut";
inline constexpr std::string_view kDefaultShortcut = "ctrl+shift+space";

struct ShortcutServices {
  runtime::MainThread& main_thread;
  settings::KvStores& stores;
  HotkeyRegistry& hotkeys;  // main thread only
  MainWindow& main_window;  // main thread only
};

// Registers the five commands; without services (a shell with no hotkeys or windows)
// they answer "this command is not available yet".
void register_shortcut_commands(dispatch::CommandTable& table,
                                std::optional<ShortcutServices> services);

// Start-up: reads the stored shortcut (writing the default when there is none) and
// registers it to toggle the main window. A stored value that is not a valid shortcut
// text is logged and replaced by the default; a shortcut that cannot be grabbed (held
// by another program) is logged, and the program runs without it.
// REQUIRES: called on the main thread.
void enable_shortcut(const ShortcutServices& services);

}  // namespace vimo::shortcut
