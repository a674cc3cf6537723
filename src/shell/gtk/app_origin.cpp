/*
 * Builds and checks the addresses of the app's pages, turns file addresses into paths, and
 * produces the scripts that set up the page's side of the bridge and deliver events to it.
 */
#include "src/shell/gtk/app_origin.h"

#include <fmt/format.h>

namespace vimo::shell {

std::string app_url(std::string_view route) { return fmt::format("{}{}", kAppOrigin, route); }

bool is_app_origin(std::string_view uri) {
  if (!uri.starts_with(kAppOrigin)) return false;
  uri.remove_prefix(kAppOrigin.size());
  // The origin must end here; otherwise a longer host or port that merely begins with the same
  // text would match.
  return uri.empty() || uri.front() == '/' || uri.front() == '?' || uri.front() == '#';
}

std::optional<std::string> file_path_of(std::string_view uri) {
  if (!uri.starts_with(kFileOrigin)) return std::nullopt;
  uri.remove_prefix(kFileOrigin.size());
  // Cut before decoding, so an escaped %3F stays part of the file name.
  uri = uri.substr(0, uri.find_first_of("?#"));
  if (uri.size() < 2 || uri.front() != '/') return std::nullopt;
  std::string path;
  for (size_t i = 0; i < uri.size(); ++i) {
    char c = uri[i];
    if (c == '%') {
      auto hex = [](char h) -> int {
        if (h >= '0' && h <= '9') return h - '0';
        if (h >= 'a' && h <= 'f') return h - 'a' + 10;
        if (h >= 'A' && h <= 'F') return h - 'A' + 10;
        return -1;
      };
      // Both digits must exist: in "/a%2" the sign is at 2 and the size is 4, so it is refused.
      if (i + 2 >= uri.size()) return std::nullopt;
      int high = hex(uri[i + 1]);
      int low = hex(uri[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      // For %41 this is 4 * 16 + 1 = 65, the letter A.
      c = static_cast<char>(high * 16 + low);
      // A decoded zero would end the path early in C calls, and a decoded slash would add a
      // separator the address did not show.
      if (c == '\0' || c == '/') return std::nullopt;
      i += 2;
    }
    path.push_back(c);
  }
  return path;
}

std::string bridge_bootstrap_script(std::string_view token) {
  // The token is hex, so it needs no quoting. Neither property can be replaced by the
  // page's own scripts; `__vimo_event` is assigned once by the page's transport.
  return fmt::format(R"js((() => {{
  Object.defineProperty(window, '__VIMO_BRIDGE__', {{
    value: Object.freeze({{ transport: 'native', token: '{}' }}),
  }});
  let handler = null;
  let held = [];
  Object.defineProperty(window, '__vimo_event', {{
    get() {{ return handler ?? ((event) => {{ held.push(event); }}); }},
    set(next) {{
      if (typeof next !== 'function') return;
      handler = next;
      const queued = held;
      held = [];
      for (const event of queued) {{
        try {{ next(event); }} catch (error) {{ console.error(error); }}
      }}
    }},
  }});
}})();)js",
                     token);
}

std::string event_script(std::string_view message) {
  // The message is inserted unquoted as a script expression, so it must be complete JSON text.
  return fmt::format("window.__vimo_event({});", message);
}

}  // namespace vimo::shell
