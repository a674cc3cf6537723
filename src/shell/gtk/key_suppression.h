// The browser keys whose default action the web views must not take (find, caret
// browsing, developer tools, downloads, reload, view source, open file, print): a page
// of the launcher is no browser tab. The keys still reach the page's own handlers; only
// their default action is prevented, by a script injected at document start into every
// frame of every web view. The pointer's context menu is refused by the shell itself.
//
// Shift+Tab is deliberately let through: backward keyboard navigation between fields
// must keep working.
//
// Pure functions; any thread.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace vimo::shell {

struct SuppressedKey {
  std::string_view code;  // KeyboardEvent.code: "KeyF", "F5"
  bool ctrl = false;
  bool shift = false;
};

std::span<const SuppressedKey> suppressed_keys();

// Whether a key press with exactly these modifiers has its default action prevented.
bool is_suppressed(std::string_view code, bool ctrl, bool shift, bool alt, bool meta);

// The document-start script that prevents the default action of the keys above.
std::string key_suppression_script();

}  // namespace vimo::shell
