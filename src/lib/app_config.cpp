/*
 * Assembles the start-up description from compile-time constants: nothing is read from disk or the
 * environment, so repeated calls give equal values. `run` hands the result to the desktop shell,
 * which makes its windows from it.
 */
#include "src/lib/app_config.h"

#include "src/util/version/version.h"

namespace vimo {
namespace {

// The key the program's releases are signed with (the base64 of its key file).
constexpr std::string_view kUpdatePublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IHZpbW8gcmVsZWFzZSBrZXkgaWQ6IEVENDJFQUJFQTAxNDcyNTkK"
    "UldSWmNoU2d2dXBDN1VmKzBMMUNWL3JjMUVKVWE2QWtYUUp6M2RSU0xIQm9iWStkbk9QbVlXdGsK";

}  // namespace

// The four window labels are a contract with start-up: `setup_app` panics when `main`, `settings`,
// `check` or `selection` has no window after `build`.
AppConfig build_app_config() {
  // Designated initializers must follow the declaration order of `AppConfig`, so a field moved
  // there has to move here too.
  return AppConfig{
      .product_name = "Vimo-AI",
      .identifier = "rs.vimo.app",
      .version = std::string(util::kAppVersionText),
      .short_name = "vimo",
      .description = "Search, connect, collaborate \u2013 all in one place.",
      .authors = "The Vimo developers",
      .deep_link_scheme = "vimo",
      .windows = {{"main", "/ui", 680, 590},
                  {"settings", "/ui/settings", 1000, 700},
                  {"check", "/ui/check", 340, 260},
                  {"selection", "/ui/selection", 800, 600}},
      .updater =
          {.endpoints = {"https://release.vimo.invalid/vimo/app/.latest.json"
                         "?target={{target}}&arch={{arch}}&current_version={{current_version}}"},
           .snapshot_endpoints = {"https://release.vimo.invalid/vimo/app/snapshot/.latest.json"
                                  "?target={{target}}&arch={{arch}}"
                                  "&current_version={{current_version}}"},
           .pubkey = std::string(kUpdatePublicKey)},
  };
}

}  // namespace vimo
