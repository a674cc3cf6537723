/*
 * Turns hotkey requests made in text form into registry changes on the main thread. The text is
 * parsed on the calling thread, then the part that touches the registry and the owner map goes
 * through on_main, which blocks for its answer. Refusals are written from the calling thread, so
 * they have a mutex of their own, while the owner map relies on staying on the main thread.
 */
#include "src/shortcut/global_shortcuts.h"

#include <future>

namespace vimo::shortcut {

namespace {
// Long enough for a busy main thread; a loop that has stopped never answers.
constexpr auto kMainThreadWait = std::chrono::seconds(10);
}  // namespace

std::expected<void, std::string> RegistryGlobalShortcuts::on_main(
    std::function<std::expected<void, std::string>()> work) {
  // Posting from the main thread and then waiting would block the very thread that has to run the
  // work.
  if (main_thread_.is_current()) return work();
  // Shared with the posted closure, so an answer set after the wait has given up still has a live
  // promise to go to.
  auto promise = std::make_shared<std::promise<std::expected<void, std::string>>>();
  std::future<std::expected<void, std::string>> answer = promise->get_future();
  main_thread_.post([promise, work = std::move(work)] { promise->set_value(work()); });
  if (answer.wait_for(kMainThreadWait) != std::future_status::ready) {
    return std::unexpected(std::string("the main thread did not answer"));
  }
  return answer.get();
}

void RegistryGlobalShortcuts::note(std::string_view owner, std::string_view text,
                                   const std::expected<void, std::string>& registered) {
  std::lock_guard lock(refusals_mutex_);
  if (registered) {
    // One entry per owner: a success with any shortcut clears a refusal recorded for a different
    // one.
    refusals_.erase(std::string(owner));
  } else {
    refusals_[std::string(owner)] =
        HotkeyRefusal{std::string(owner), std::string(text), registered.error()};
  }
}

std::vector<HotkeyRefusal> RegistryGlobalShortcuts::refusals() const {
  std::lock_guard lock(refusals_mutex_);
  std::vector<HotkeyRefusal> out;
  for (const auto& [owner, refusal] : refusals_) out.push_back(refusal);
  return out;
}

std::expected<void, std::string> RegistryGlobalShortcuts::register_hotkey(
    std::string_view owner, std::string_view text, std::function<void()> on_pressed) {
  auto registered = register_on_main(owner, text, std::move(on_pressed));
  // Runs after the answer is back, so parser errors and timeouts are recorded as well as the
  // registry's refusals.
  note(owner, text, registered);
  return registered;
}

std::expected<void, std::string> RegistryGlobalShortcuts::register_on_main(
    std::string_view owner, std::string_view text, std::function<void()> on_pressed) {
  auto shortcut = parse_shortcut(text);
  if (!shortcut) return std::unexpected(shortcut.error());
  return on_main([this, s = *shortcut, owner = std::string(owner), owners = owners_,
                  on_pressed = std::move(on_pressed)]() -> std::expected<void, std::string> {
    // The registry refuses a shortcut it already has, so the owner's earlier registration goes
    // first. Another owner's entry is left alone and the registry then refuses.
    if (auto held = owners->find(s.id()); held != owners->end() && held->second == owner) {
      hotkeys_.unregister_hotkey(s);
      owners->erase(held);
    }
    auto registered = hotkeys_.register_hotkey(s, [on_pressed](const Shortcut&, KeyState state) {
      if (state == KeyState::kPressed) on_pressed();
    });
    if (!registered) return registered;
    (*owners)[s.id()] = owner;
    return {};
  });
}

std::expected<void, std::string> RegistryGlobalShortcuts::unregister_hotkey(std::string_view owner,
                                                                            std::string_view text) {
  // Releasing a hotkey settles any refusal of this owner's: nothing is meant to be held.
  {
    // The block ends before on_main, so readers of the refusals are not held up by the wait.
    std::lock_guard lock(refusals_mutex_);
    refusals_.erase(std::string(owner));
  }
  auto shortcut = parse_shortcut(text);
  if (!shortcut) return std::unexpected(shortcut.error());
  return on_main([this, s = *shortcut, owner = std::string(owner),
                  owners = owners_]() -> std::expected<void, std::string> {
    auto it = owners->find(s.id());
    if (it == owners->end() || it->second != owner) return {};
    owners->erase(it);
    hotkeys_.unregister_hotkey(s);
    return {};
  });
}

}  // namespace vimo::shortcut
