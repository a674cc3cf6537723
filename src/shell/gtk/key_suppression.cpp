/*
 * One table of key combinations is served in three forms: as a span, as a C++ lookup and as a
 * JavaScript listener generated from it. Lookup and script apply the same rule, an exact match of
 * code, Ctrl and Shift with Alt and Meta up, so a changed row reaches both.
 */
#include "src/shell/gtk/key_suppression.h"

#include <fmt/format.h>

namespace vimo::shell {
namespace {

// Modifiers left out are false and must match exactly, so each combination needs its own row:
// {"KeyU", true} covers Ctrl+U but not Ctrl+Shift+U.
constexpr SuppressedKey kKeys[] = {
    // find
    {"F3"},
    {"KeyF", true},
    {"KeyG", true},
    {"KeyG", true, true},
    // caret browsing
    {"F7"},
    // developer tools
    {"KeyI", true, true},
    // downloads
    {"KeyJ", true},
    // reload
    {"F5"},
    {"F5", true},
    {"F5", false, true},
    {"KeyR", true},
    {"KeyR", true, true},
    // view source
    {"KeyU", true},
    // open file
    {"KeyO", true},
    // print
    {"KeyP", true},
    {"KeyP", true, true},
};

}  // namespace

std::span<const SuppressedKey> suppressed_keys() { return kKeys; }

bool is_suppressed(std::string_view code, bool ctrl, bool shift, bool alt, bool meta) {
  if (alt || meta) return false;
  for (const SuppressedKey& key : kKeys) {
    if (key.code == code && key.ctrl == ctrl && key.shift == shift) return true;
  }
  return false;
}

std::string key_suppression_script() {
  std::string entries;
  for (const SuppressedKey& key : kKeys) {
    // Ctrl+Shift+G becomes 'KeyG:1:1', the form the script builds from an event. The trailing
    // comma is legal in a JavaScript array.
    entries += fmt::format("'{}:{}:{}',", key.code, key.ctrl ? 1 : 0, key.shift ? 1 : 0);
  }
  // fmt turns doubled braces into single ones; the lone {} takes the entries.
  return fmt::format(R"js((() => {{
  const keys = new Set([{}]);
  window.addEventListener('keydown', (event) => {{
    if (event.altKey || event.metaKey) return;
    const id = `${{event.code}}:${{event.ctrlKey ? 1 : 0}}:${{event.shiftKey ? 1 : 0}}`;
    if (keys.has(id)) event.preventDefault();
  }}, true);
}})();)js",
                     entries);
}

}  // namespace vimo::shell
