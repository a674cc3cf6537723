// The extension manifest: `Extension`, the record stored as `plugin.json` in an extension's
// folder, whose sub-extensions (commands, scripts, quicklinks, views) are complete records of
// the same kind nested inside it; and `ExtensionBundleId`, the triple that names a main
// extension or one of its sub-extensions everywhere.
//
// The readers (src/extension/model/manifest_io.h) check only the JSON shape; which fields a
// type may or must carry is the manifest validation's business (extension management).
// Records own all their texts and nested records; copying is a deep copy. Plain values; any
// thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json/value.h"
#include "src/common/extension/extension_type.h"
#include "src/common/extension/permission.h"
#include "src/common/extension/quicklink.h"
#include "src/common/extension/settings.h"
#include "src/util/version/semver.h"

namespace vimo::extension {

struct Extension {
  std::string id;
  std::string name;
  // The publishing developer; "__local__" for local installations, unset for built-ins.
  std::optional<std::string> developer;
  // Unset: not restricted to particular platforms. Empty is a set value.
  std::optional<Platforms> platforms;
  std::string description;
  std::string icon;
  ExtensionType type = ExtensionType::kUnknown;
  std::optional<CommandAction> action;
  std::optional<Quicklink> quicklink;
  std::optional<std::vector<Extension>> commands;
  std::optional<std::vector<Extension>> scripts;
  std::optional<std::vector<Extension>> quicklinks;
  std::optional<std::vector<Extension>> views;
  std::optional<std::string> alias;
  std::optional<std::string> hotkey;
  bool enabled = true;
  std::optional<ExtensionSettings> settings;
  std::optional<std::string> page;
  std::optional<ViewExtensionUISettings> ui;
  std::optional<ExtensionPermission> permission;
  // Held normalised (see parse_vimo_semver): no build metadata, no plain build number.
  std::optional<util::SemVersion> minimum_vimo_version;
  // Extension-store metadata, kept as read (never null: null reads as unset).
  std::optional<json::Value> screenshots;
  std::optional<json::Value> url;
  std::optional<json::Value> version;

  // Members of the manifest object that this program does not know, in their order, so a
  // manifest written by a newer program survives being rewritten by this one. Filled by the
  // readers of manifest_io.h; written after the known members.
  // INVARIANT: holds none of the 24 keys above.
  json::Object unknown_members;

  friend bool operator==(const Extension&, const Extension&) = default;
};

struct ExtensionBundleId {
  std::optional<std::string> developer;
  std::string extension_id;
  std::optional<std::string> sub_extension_id;
  friend bool operator==(const ExtensionBundleId&, const ExtensionBundleId&) = default;
};

// The same triple borrowing texts held elsewhere, to name, compare and log an extension
// without copying. The viewed texts must outlive it.
struct ExtensionBundleIdBorrowed {
  std::optional<std::string_view> developer;
  std::string_view extension_id;
  std::optional<std::string_view> sub_extension_id;

  ExtensionBundleIdBorrowed(std::optional<std::string_view> developer,
                            std::string_view extension_id,
                            std::optional<std::string_view> sub_extension_id)
      : developer(developer), extension_id(extension_id), sub_extension_id(sub_extension_id) {}
  explicit ExtensionBundleIdBorrowed(const ExtensionBundleId& id);

  ExtensionBundleId to_owned() const;
  // "developer/extension_id/sub_extension_id", with "-" for an unset part, for log lines.
  std::string to_string() const;
  friend bool operator==(const ExtensionBundleIdBorrowed&,
                         const ExtensionBundleIdBorrowed&) = default;
};

// The version text written for a held version: "major.minor.patch", then "-" and the
// pre-release identifiers joined by "-" ("0.10.0-SNAPSHOT-7"), which reads back to the same
// version.
std::string minimum_version_text(const util::SemVersion& version);

// True when `extension` sets no minimum version or the program's own version (app_version)
// is at least that version. Platforms play no part.
bool is_compatible(const Extension& extension);

}  // namespace vimo::extension
