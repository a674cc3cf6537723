/*
 * Converts extension ids between owning and borrowed form, writes ids and versions as text, and
 * compares a manifest's minimum version with the running program.
 */
#include "src/common/extension/extension.h"

#include "src/util/version/version.h"

namespace vimo::extension {

ExtensionBundleIdBorrowed::ExtensionBundleIdBorrowed(const ExtensionBundleId& id)
    : extension_id(id.extension_id) {
  if (id.developer) developer = *id.developer;
  if (id.sub_extension_id) sub_extension_id = *id.sub_extension_id;
}

ExtensionBundleId ExtensionBundleIdBorrowed::to_owned() const {
  ExtensionBundleId id;
  if (developer) id.developer = std::string(*developer);
  id.extension_id = std::string(extension_id);
  if (sub_extension_id) id.sub_extension_id = std::string(*sub_extension_id);
  return id;
}

std::string ExtensionBundleIdBorrowed::to_string() const {
  // An unset part and a part that is really "-" look the same, so this text cannot be turned back
  // into an id.
  std::string out(developer.value_or("-"));
  out += '/';
  out += extension_id;
  out += '/';
  out += sub_extension_id.value_or("-");
  return out;
}

std::string minimum_version_text(const util::SemVersion& version) {
  std::string out = std::to_string(version.major) + '.' + std::to_string(version.minor) + '.' +
                    std::to_string(version.patch);
  for (std::size_t i = 0; i < version.pre.size(); ++i) {
    // Every identifier gets a dash, not the dot that standard semantic versions put between them.
    out += '-';
    out += version.pre[i];
  }
  return out;
}

bool is_compatible(const Extension& extension) {
  if (!extension.minimum_vimo_version) return true;
  // An equal version counts as compatible.
  return util::app_version() >= *extension.minimum_vimo_version;
}

}  // namespace vimo::extension
