// GlobalShortcuts: the global-shortcut service as extensions and applications use it: a
// shortcut in its text form (shortcut.h) registered for an owner with a handler that runs
// on each press, and unregistered again by that owner only. An owner names who holds the
// shortcut ("extension:<developer>/<id>/<sub-id>", "application:<path>"), so removing an
// extension's hotkey never releases the main window's shortcut or another owner's.
//
// `RegistryGlobalShortcuts` puts it over the program's one HotkeyRegistry: every call hops
// to the main thread and waits there for the answer, so callers may be on any thread but
// a runtime worker should not wait on it (call it from the blocking pool). Handlers run on
// the main thread and must return at once (start a task for real work).
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "src/runtime/main_thread.h"
#include "src/shortcut/hotkey_registry.h"

namespace vimo::shortcut {

// A registration the service refused, kept so the interface can show it where the hotkey
// is set (a stored hotkey refused at start-up is otherwise only in the log).
struct HotkeyRefusal {
  std::string owner;
  std::string hotkey;  // as the owner gave it
  std::string reason;
  friend bool operator==(const HotkeyRefusal&, const HotkeyRefusal&) = default;
};

class GlobalShortcuts {
 public:
  virtual ~GlobalShortcuts() = default;
  // Parses `text` and registers it for `owner`; `on_pressed` runs on each press (not on
  // release). The owner that holds it already gets it again with the new handler.
  // Errors: the parser's text ("unknown key `foo`"), "`<shortcut>` is already
  // registered", the platform's refusal.
  virtual std::expected<void, std::string> register_hotkey(std::string_view owner,
                                                           std::string_view text,
                                                           std::function<void()> on_pressed) = 0;
  // Releases `text` when `owner` registered it; succeeds without doing anything when
  // nobody did or another owner holds it. Errors: the parser's text.
  virtual std::expected<void, std::string> unregister_hotkey(std::string_view owner,
                                                             std::string_view text) = 0;
  // The last refused registration of each owner that has since neither registered a
  // hotkey nor released one, by owner. Any thread.
  virtual std::vector<HotkeyRefusal> refusals() const { return {}; }
};

class RegistryGlobalShortcuts final : public GlobalShortcuts {
 public:
  // Both outlive this object; `hotkeys` is used on the main thread only.
  RegistryGlobalShortcuts(runtime::MainThread& main_thread, HotkeyRegistry& hotkeys)
      : main_thread_(main_thread), hotkeys_(hotkeys), owners_(std::make_shared<Owners>()) {}

  std::expected<void, std::string> register_hotkey(std::string_view owner, std::string_view text,
                                                   std::function<void()> on_pressed) override;
  std::expected<void, std::string> unregister_hotkey(std::string_view owner,
                                                     std::string_view text) override;
  std::vector<HotkeyRefusal> refusals() const override;

 private:
  // Shortcut id -> owner; touched on the main thread only.
  using Owners = std::map<std::uint32_t, std::string>;
  std::expected<void, std::string> on_main(std::function<std::expected<void, std::string>()> work);
  std::expected<void, std::string> register_on_main(std::string_view owner, std::string_view text,
                                                    std::function<void()> on_pressed);

  runtime::MainThread& main_thread_;
  HotkeyRegistry& hotkeys_;
  std::shared_ptr<Owners> owners_;
  mutable std::mutex refusals_mutex_;
  std::map<std::string, HotkeyRefusal> refusals_;  // by owner
  void note(std::string_view owner, std::string_view text,
            const std::expected<void, std::string>& registered);
};

}  // namespace vimo::shortcut
