/*
 * Checks a parsed manifest against the field rules and keeps its icon and page paths inside the
 * extension's folder. Rule checks run from the main manifest down to its sub-extensions and stop
 * at the first broken rule, which travels as a typed error and becomes text only on request. The
 * path side rests on one classification of each path as keep, resolve or outside: the check turns
 * "outside" into a refusal reason, while the rewriting functions act on "resolve" alone. The
 * rewriting functions pass over an outside path without an error, so the check has to be run to
 * learn of it.
 */
#include "src/extension/management/validation.h"

#include <algorithm>
#include <set>
#include <utility>
#include <variant>
#include <vector>

#include "lib/common/overloaded.h"
#include "lib/json/writer.h"

namespace vimo::extension::management {

namespace fs = std::filesystem;

namespace {

using Fields = std::vector<std::string>;

// Writes the items as a JSON-style array, e.g. alias and hotkey become ["alias", "hotkey"]; no
// items give [].
std::string quoted_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    json::append_quoted(out, items[i]);
  }
  return out + "]";
}

// Has no default case, so a compiler can warn when a new type lacks a name; the last return covers
// a value outside the enumerators.
std::string_view variant_name(ExtensionType type) {
  switch (type) {
    case ExtensionType::kGroup: return "Group";
    case ExtensionType::kExtension: return "Extension";
    case ExtensionType::kCommand: return "Command";
    case ExtensionType::kApplication: return "Application";
    case ExtensionType::kScript: return "Script";
    case ExtensionType::kQuicklink: return "Quicklink";
    case ExtensionType::kSetting: return "Setting";
    case ExtensionType::kCalculator: return "Calculator";
    case ExtensionType::kAiExtension: return "AiExtension";
    case ExtensionType::kView: return "View";
    case ExtensionType::kUnknown: return "Unknown";
  }
  return "Unknown";
}

// Records the extension's id only for a sub-extension. That id is what later makes the error text
// start with "invalid sub-extension".
std::unexpected<InvalidExtensionError> fail(InvalidExtensionErrorKind kind,
                                            const Extension& extension, bool is_sub_extension) {
  return std::unexpected(InvalidExtensionError{
      std::move(kind), is_sub_extension ? std::optional(extension.id) : std::nullopt});
}

bool is_group(const Extension& e) {
  return e.type == ExtensionType::kGroup || e.type == ExtensionType::kExtension;
}

// Tests whether a list is present, not whether it has entries: a command with an empty "views"
// array already counts as having lists.
bool has_sub_extension_lists(const Extension& e) {
  return e.commands || e.scripts || e.quicklinks || e.views;
}

bool has_on_opened(const Extension& e) {
  return e.type == ExtensionType::kCommand || e.type == ExtensionType::kQuicklink ||
         e.type == ExtensionType::kView;
}

// Errors name all four lists, whichever of them the manifest really holds.
const Fields kSubExtensionLists = {"commands", "scripts", "quicklinks", "views"};

// Visits the lists in the order commands, scripts, quicklinks, views and skips absent ones. That
// order decides which broken sub-extension is reported first. It goes one level deep and cannot be
// stopped early, so callbacks must ignore the remaining calls themselves.
template <class F>
void for_each_sub_extension(const Extension& e, F&& f) {
  for (const auto* list : {&e.commands, &e.scripts, &e.quicklinks, &e.views}) {
    if (*list) {
      for (const Extension& sub : **list) f(sub);
    }
  }
}

template <class F>
void for_each_sub_extension(Extension& e, F&& f) {
  for (auto* list : {&e.commands, &e.scripts, &e.quicklinks, &e.views}) {
    if (*list) {
      for (Extension& sub : **list) f(sub);
    }
  }
}

std::expected<void, InvalidExtensionError> check_sub_extension(const Extension& main,
                                                               const Extension& sub,
                                                               std::set<std::string>& seen) {
  // Refusing groups and nested lists limits the tree to one level, which is what lets the walk
  // over sub-extensions do without recursion.
  if (is_group(sub)) {
    return fail(invalid::TypesNotAllowedForSubExtension{{ExtensionType::kGroup,
                                                         ExtensionType::kExtension}},
                sub, true);
  }
  if (has_sub_extension_lists(sub)) {
    return fail(invalid::FieldsNotAllowedForSubExtension{kSubExtensionLists}, sub, true);
  }
  if (sub.developer) return fail(invalid::FieldsNotAllowedForSubExtension{{"developer"}}, sub, true);
  // Platforms are compared only when both sides name them and the main extension names fewer than
  // three. With main {windows} and sub {windows, linux}, the extra list is ["Linux"]; with three
  // platforms on the main extension nothing is compared.
  if (main.platforms && main.platforms->size() < 3 && sub.platforms) {
    std::vector<std::string> extra;
    for (Platform p : *sub.platforms) {
      if (!main.platforms->contains(p)) extra.emplace_back(display_text(p));
    }
    if (!extra.empty()) {
      return fail(invalid::SubExtensionHasMoreSupportedPlatforms{std::move(extra)}, sub, true);
    }
  }
  if (sub.minimum_vimo_version) {
    return fail(invalid::FieldsNotAllowedForSubExtension{{"minimum_vimo_version"}}, sub, true);
  }
  if (auto checked = check_type_fields(sub, true); !checked) return checked;
  // The set spans all four lists, so a command and a script cannot share an id. The main
  // extension's id is not put in, so a sub-extension may repeat it.
  if (!seen.insert(sub.id).second) {
    return fail(invalid::DuplicateSubExtensionId{sub.id}, sub, true);
  }
  return {};
}

bool is_web_url(std::string_view text) {
  auto starts = [&](std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
             return a == (b >= 'A' && b <= 'Z' ? static_cast<char>(b - 'A' + 'a') : b);
           });
  };
  return starts("http://") || starts("https://");
}

// Looks at whole path parts: "a/../b" is caught although it stays inside, while a file named
// "a..b" is not.
bool has_parent_part(const fs::path& path) {
  return std::any_of(path.begin(), path.end(), [](const fs::path& part) { return part == ".."; });
}

// Whether `path` lies in `root` (both real paths).
bool is_within(const fs::path& path, const fs::path& root) {
  // Compares part by part rather than by characters: for the root /x/ext, the path /x/ext/a has
  // every root part in front and is inside, while /x/ext2/a differs at the second name and is
  // outside.
  auto [root_end, path_it] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
  return root_end == root.end();
}

enum class AssetPath { kKeep, kResolve, kOutside };

// What to do with the asset `text`, looked for under `base` inside `folder`: keep it as
// written (a name, a missing file), resolve it to base/text, or refuse it (it leaves the
// folder). An absolute path is kept when it names a file inside the folder.
std::expected<AssetPath, std::error_code> classify(const fs::path& folder, const fs::path& base,
                                                   std::string_view text) {
  fs::path written(text);
  // An empty text must be caught here: joined to the base it would name the base folder, which
  // exists, and would be resolved to it.
  if (text.empty()) return AssetPath::kKeep;
  // Decided from the text alone, before any file-system query, so such a path is refused whether
  // or not its target exists.
  if (has_parent_part(written)) return AssetPath::kOutside;
  fs::path candidate = written.is_absolute() ? written : base / written;
  std::error_code ec;
  bool exists = fs::exists(candidate, ec);
  // A file that does not exist leaves the error code clear; only a query that could not be
  // answered ends here.
  if (ec) return std::unexpected(ec);
  // A relative text without a file may be an icon name such as "font_Calculator" and stays as
  // written. An absolute one can only be meant as a path, so it is refused.
  if (!exists) return written.is_absolute() ? AssetPath::kOutside : AssetPath::kKeep;
  fs::path real = fs::canonical(candidate, ec);
  if (ec) return std::unexpected(ec);
  // The folder is made canonical as well, since it may itself be reached through a symbolic link;
  // compared as given, its own files would then seem to lie outside.
  fs::path root = fs::canonical(folder, ec);
  if (ec) return std::unexpected(ec);
  if (!is_within(real, root)) return AssetPath::kOutside;
  // An absolute path inside the folder is what an earlier resolution produced, so keeping it makes
  // a second pass change nothing.
  return written.is_absolute() ? AssetPath::kKeep : AssetPath::kResolve;
}

// Recognizes the main extension by its address, so callers must pass the same object for both
// arguments, not a copy. Views below a main extension that is not a group are left alone.
bool resolves_page(const Extension& main, const Extension& e) {
  return e.type == ExtensionType::kView && e.page && !is_web_url(*e.page) &&
         (&main == &e || is_group(main));
}

}  // namespace

std::string invalid_extension_error_text(const InvalidExtensionError& error) {
  std::string kind = std::visit(
      Overloaded{
          [](const invalid::DuplicateSubExtensionId& k) {
            return "duplicate ID, sub-extension with ID '" + k.id + "' already exists";
          },
          [](const invalid::FieldsNotAllowed& k) {
            return "fields '" + quoted_list(k.fields) +
                   "' are not allowed for extensions of type '" +
                   std::string(display_text(k.ty)) + "'";
          },
          [](const invalid::FieldsNotAllowedForSubExtension& k) {
            return "fields '" + quoted_list(k.fields) + "' are not allowed for sub-extensions";
          },
          [](const invalid::TypesNotAllowedForSubExtension& k) {
            std::string out = "sub-extensions cannot be of types [";
            for (std::size_t i = 0; i < k.types.size(); ++i) {
              if (i > 0) out += ", ";
              out += variant_name(k.types[i]);
            }
            return out + "]";
          },
          [](const invalid::SubExtensionHasMoreSupportedPlatforms& k) {
            return "it supports platforms " + quoted_list(k.extra_platforms) +
                   " that are not supported by the main extension";
          },
          [](const invalid::FieldRequired& k) {
            return "an extensions of type '" + std::string(display_text(k.ty)) +
                   "' should have field '" + k.field + "' set";
          },
      },
      static_cast<const InvalidExtensionErrorKind::variant&>(error.kind));
  // Without a sub-extension id the error concerns the main manifest, and the rule's text stands
  // alone.
  if (!error.sub_extension_id) return kind;
  return "invalid sub-extension '" + *error.sub_extension_id + "'" + kind;
}

std::expected<void, InvalidExtensionError> check_type_fields(const Extension& e,
                                                             bool is_sub_extension) {
  using T = ExtensionType;
  auto not_allowed = [&](std::string field) {
    return fail(invalid::FieldsNotAllowed{{std::move(field)}, e.type}, e, is_sub_extension);
  };
  auto required = [&](std::string field) {
    return fail(invalid::FieldRequired{std::move(field), e.type}, e, is_sub_extension);
  };
  // Action, quicklink and page each belong to exactly one type, which must have them, hence the
  // pairs of checks. "ui" is optional for a view and has no second check. The order decides the
  // report: a script with both a page and a ui is told about the page.
  if (e.action && e.type != T::kCommand) return not_allowed("action");
  if (!e.action && e.type == T::kCommand) return required("action");
  if (e.quicklink && e.type != T::kQuicklink) return not_allowed("quicklink");
  if (!e.quicklink && e.type == T::kQuicklink) return required("quicklink");
  if (e.page && e.type != T::kView) return not_allowed("page");
  if (!e.page && e.type == T::kView) return required("page");
  if (e.ui && e.type != T::kView) return not_allowed("ui");
  return {};
}

std::expected<void, InvalidExtensionError> validate_extension(const Extension& e) {
  auto not_allowed = [&](Fields fields) {
    return fail(invalid::FieldsNotAllowed{std::move(fields), e.type}, e, false);
  };
  // The order of these checks is visible to users: a group with both an alias and a hotkey is told
  // about the alias only.
  if (e.alias && is_group(e)) return not_allowed({"alias"});
  if (e.hotkey && is_group(e)) return not_allowed({"hotkey"});
  if (!is_group(e) && has_sub_extension_lists(e)) return not_allowed(kSubExtensionLists);
  if (e.settings && !has_on_opened(e)) return not_allowed({"settings"});
  if (auto checked = check_type_fields(e, false); !checked) return checked;
  std::set<std::string> seen;
  std::expected<void, InvalidExtensionError> result;
  for_each_sub_extension(e, [&](const Extension& sub) {
    // The walk goes on after a failure, so this test keeps the first error from being overwritten
    // by a later sub-extension.
    if (result) result = check_sub_extension(e, sub, seen);
  });
  return result;
}

bool is_plain_folder_name(std::string_view id) {
  // A string_view can hold a NUL in its middle, where a C path would end; refusing it keeps the
  // checked name and the folder name the same.
  return !id.empty() && id != "." && id != ".." && id.find('/') == std::string_view::npos &&
         id.find('\0') == std::string_view::npos;
}

std::optional<std::string> check_asset_paths(const fs::path& folder, const Extension& extension) {
  std::optional<std::string> reason;
  auto check = [&](const fs::path& base, std::string_view what, std::string_view text) {
    // Keeps the first reason found. The main extension comes before its sub-extensions, and each
    // icon before its page.
    if (reason) return;
    // A path the file system cannot answer for is left to the resolution, which reports
    // the error.
    auto kind = classify(folder, base, text);
    if (kind && *kind == AssetPath::kOutside) {
      reason = std::string(what) + " [" + std::string(text) + "] leaves the extension's folder";
    }
  };
  auto check_one = [&](const Extension& e) {
    // Icons are looked up below "assets", pages directly below the folder; the rewriting functions
    // use the same two bases, so a path is judged and resolved against the same place.
    check(folder / "assets", "icon", e.icon);
    if (resolves_page(extension, e)) check(folder, "page", *e.page);
  };
  check_one(extension);
  for_each_sub_extension(extension, check_one);
  return reason;
}

namespace {

std::expected<void, std::error_code> resolve(const fs::path& folder, const fs::path& base,
                                             std::string& text) {
  auto kind = classify(folder, base, text);
  if (!kind) return std::unexpected(kind.error());
  // Only a resolvable path is rewritten. One that is kept or lies outside leaves the text
  // unchanged and still returns success.
  if (*kind == AssetPath::kResolve) text = (base / text).string();
  return {};
}

}  // namespace

std::expected<void, std::error_code> canonicalize_icon_paths(const fs::path& folder,
                                                             Extension& extension) {
  std::expected<void, std::error_code> result = resolve(folder, folder / "assets", extension.icon);
  for_each_sub_extension(extension, [&](Extension& sub) {
    if (result) result = resolve(folder, folder / "assets", sub.icon);
  });
  return result;
}

std::expected<void, std::error_code> canonicalize_page_paths(const fs::path& folder,
                                                             Extension& extension) {
  // A view as the main extension has only its own page to resolve. A group's pages sit in its
  // views, handled below; other types fall through to success.
  if (resolves_page(extension, extension)) return resolve(folder, folder, *extension.page);
  std::expected<void, std::error_code> result;
  if (is_group(extension) && extension.views) {
    for (Extension& view : *extension.views) {
      if (result && resolves_page(extension, view)) result = resolve(folder, folder, *view.page);
    }
  }
  return result;
}

}  // namespace vimo::extension::management
