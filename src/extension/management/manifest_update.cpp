/*
 * Rewrites one stored manifest as a single locked sequence: build the path, read, parse, apply the
 * caller's change, write back. Each step returns early on failure, so the write is reached only
 * when everything before it succeeded. The change edits the parsed manifest in memory, and the
 * whole manifest is then written out.
 */
#include "src/extension/management/manifest_update.h"

#include "src/common/extension/debug_text.h"
#include "src/extension/management/extension_hotkeys.h"
#include "src/extension/management/installed.h"
#include "src/extension/management/manifest_file.h"
#include "src/extension/management/validation.h"
#include "src/extension/model/manifest_io.h"
#include "src/util/logging/log.h"

VIMO_LOG_TARGET("vimo_lib::extension");

namespace vimo::extension::management {

std::expected<void, std::string> modify_extension_json(const std::filesystem::path& base,
                                                       const ExtensionBundleId& id,
                                                       const ManifestChange& change) {
  const std::string bundle = bundle_text(id);
  LOG_DEBUG("altering extension JSON file for extension [{}]", bundle);
  const std::string missing = "the [plugin.json] file for extension [" + bundle +
                              "] is missing or broken";
  if (!is_plain_folder_name(id.extension_id) ||
      (id.developer && !is_plain_folder_name(*id.developer))) {
    return std::unexpected(missing);
  }
  std::filesystem::path path = base;
  if (id.developer) path /= *id.developer;
  path = path / id.extension_id / "plugin.json";
  // Taken before the read and held until return. If it covered only the write, two callers could
  // read the same text and the later write would drop the earlier change. The callback runs under
  // it too, so calling modify_extension_json from there would block on the same mutex.
  auto writing = lock_manifest_writes();
  auto text = read_manifest_text(path);
  if (!text) return std::unexpected(missing);
  auto manifest = parse_extension_from_slice(*text);
  if (!manifest) return std::unexpected(manifest.error().to_string());
  if (manifest->id != id.extension_id) {
    return std::unexpected(std::string("modify() should be invoked against a parent extension"));
  }
  // Points into the parsed manifest, so a change to a sub-extension is included when the parent is
  // written.
  Extension* target = &*manifest;
  if (id.sub_extension_id) {
    target = find_sub_extension(*manifest, *id.sub_extension_id);
    if (target == nullptr) {
      return std::unexpected("extension [" + bundle + "] not found in " + debug_text(*manifest));
    }
  }
  if (auto changed = change(*target); !changed) return changed;
  if (auto written = write_extension_file(path, *manifest); !written) {
    return std::unexpected(written.error().to_string());
  }
  return {};
}

}  // namespace vimo::extension::management
