#include "src/shell/gtk/app_origin.h"

#include <fmt/format.h>

namespace vimo::shell {

std::string app_url(std::string_view route) { return fmt::format("{}{}", kAppOrigin, route); }

bool is_app_origin(std::string_view uri) {
  if (!uri.starts_with(kAppOrigin)) return false;
  uri.remove_prefix(kAppOrigin.size());
  return uri.empty() || uri.front() == '/' || uri.front() == '?' || uri.front() == '#';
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
  return fmt::format("window.__vimo_event({});", message);
}

}  // namespace vimo::shell
