/*
 * Decides which folders a view extension may list, and lists them. `view_bundle_of` maps an open
 * action back to the installed view, `permission_of` finds the permission governing that view, and
 * `may_read` tests a folder against it. `read_dir` consults no permission itself, so `may_read`
 * has to be asked first. Paths are compared in canonical form, with links and dot segments
 * resolved on both sides.
 */
#include "src/extension/install/file_system_api.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "lib/common/utf8.h"

namespace vimo::extension::install {

namespace fs = std::filesystem;

namespace {

// The real path a permission entry names, when it names one.
std::optional<fs::path> granted_path(const std::string& text) {
  fs::path path;
  // Only the user's own home is expanded; a form such as "~name" stays relative and is refused
  // below.
  if (text == "~" || text.starts_with("~/")) {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') return std::nullopt;
    // The minimum covers a bare "~", which is one character long: `substr(2)` would throw there,
    // while `substr(1)` gives an empty rest.
    path = fs::path(home) / text.substr(std::min<std::size_t>(text.size(), 2));
  } else {
    path = text;
  }
  if (!path.is_absolute()) return std::nullopt;
  std::error_code ec;
  // `canonical` needs an existing path, so an entry naming a missing folder grants nothing.
  fs::path real = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  return real;
}

// Compares whole path components, so "/a/docs2" is not within "/a/docs", while a path is within
// itself. Both paths must be canonical: a trailing slash on `root` would add an empty component
// that fails to match.
bool within(const fs::path& path, const fs::path& root) {
  auto [root_end, path_it] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
  return root_end == root.end();
}

}  // namespace

json::Object extension_apis() {
  // Category name to the calls in it.
  json::Object apis;
  apis.insert_or_assign("fs", json::Value(json::Array{json::Value("read_dir")}));
  return apis;
}

std::expected<std::optional<ExtensionPermission>, std::string> permission_of(
    const std::vector<Extension>& installed, const ExtensionBundleId& bundle) {
  for (const Extension& main : installed) {
    if (main.developer != bundle.developer || main.id != bundle.extension_id) continue;
    if (!bundle.sub_extension_id) return main.permission;
    if (main.views) {
      for (const Extension& view : *main.views) {
        if (view.id == *bundle.sub_extension_id) {
          // A view's own permission replaces the main extension's as a whole; the two are not
          // merged.
          return view.permission ? view.permission : main.permission;
        }
      }
    }
    // The main extension was found but has no such view, so the search ends in the error below.
    // Sub-extensions of other kinds are not looked at and end there too.
    break;
  }
  return std::unexpected("no installed view extension [" + bundle.developer.value_or("-") + "/" +
                         bundle.extension_id + "/" + bundle.sub_extension_id.value_or("-") + "]");
}

bool may_read(const std::optional<ExtensionPermission>& permission, const fs::path& path) {
  if (!permission || !permission->fs) return false;
  std::error_code ec;
  // A path that does not exist or cannot be resolved is refused.
  fs::path real = fs::canonical(path, ec);
  if (ec) return false;
  return std::any_of(permission->fs->begin(), permission->fs->end(),
                     [&](const ExtensionFileSystemPermission& entry) {
                       if (!entry.access.can_read()) return false;
                       std::optional<fs::path> root = granted_path(entry.path);
                       return root && within(real, *root);
                     });
}

std::optional<ExtensionBundleId> view_bundle_of(const std::vector<Extension>& installed,
                                                const ExtensionOnOpened& view) {
  if (!std::holds_alternative<OnOpenedView>(view.ty)) return std::nullopt;
  for (const Extension& main : installed) {
    // An extension without an open action compares unequal. When several views have equal actions,
    // the first installed one wins.
    if (extension_on_opened_of(main) == view) {
      return ExtensionBundleId{main.developer, main.id, std::nullopt};
    }
    if (!main.views) continue;
    for (const Extension& sub : *main.views) {
      if (extension_on_opened_of(sub) == view) {
        return ExtensionBundleId{main.developer, main.id, sub.id};
      }
    }
  }
  return std::nullopt;
}

std::expected<std::vector<std::string>, std::string> read_dir(const fs::path& path) {
  std::vector<std::string> names;
  std::error_code ec;
  // An error ends the loop just as reaching the end does; `ec` tells the two apart afterwards, and
  // names gathered before a failure are dropped.
  for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(to_valid_utf8((path / it->path().filename()).string()));
  }
  if (ec) return std::unexpected(ec.message());
  return names;
}

}  // namespace vimo::extension::install
