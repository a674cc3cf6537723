/*
 * Reconciles five embedded JSON manifests with the copies stored on disk. Initialisation decodes a
 * template, then holds the manifest write lock while it either writes the template text or lays
 * the stored choices over the decoded template and writes the merged manifest back. The reading
 * pass performs the same merge in memory and leaves the disk alone. Loading a single manifest uses
 * only the stored file, with no template behind it, so that file must already have been written by
 * an initialisation.
 */
#include "src/extension/management/built_in_manifests.h"

#include <system_error>

#include "lib/common/panic.h"
#include "src/extension/management/manifest_file.h"
#include "src/extension/management/validation.h"
#include "src/extension/model/manifest_io.h"
#include "src/os/files/atomic_file.h"
#include "src/settings/file_kv_store.h"
#include "src/util/logging/log.h"

VIMO_LOG_TARGET("vimo_lib::extension::built_in");

namespace vimo::extension::management {

namespace fs = std::filesystem;

namespace {

// The newline after the opening parenthesis belongs to the raw string, so it is written to the
// file as well.
constexpr std::string_view kApplications = R"(
{
  "id": "Applications",
  "platforms": ["macos", "linux", "windows"],
  "name": "Applications",
  "description": "Application search",
  "icon": "font_Application",
  "type": "group",
  "enabled": true
}
)";

constexpr std::string_view kCalculator = R"(
{
  "id": "Calculator",
  "name": "Calculator",
  "platforms": ["macos", "linux", "windows"],
  "description": "...",
  "icon": "font_Calculator",
  "type": "calculator",
  "enabled": true
}
)";

constexpr std::string_view kAiOverview = R"(
{
  "id": "AIOverview",
  "name": "AI Overview",
  "description": "...",
  "icon": "font_a-AIOverview",
  "type": "ai_extension",
  "enabled": true
}
)";

constexpr std::string_view kQuickAiAccess = R"(
{
  "id": "QuickAIAccess",
  "name": "Quick AI Access",
  "description": "...",
  "icon": "font_a-QuickAIAccess",
  "type": "ai_extension",
  "enabled": true
}
)";

// This text has no `enabled` member; parsing supplies true, and the first-start test relies on
// that.
constexpr std::string_view kFileSearch = R"(
{
  "id": "File Search",
  "name": "File Search",
  "platforms": ["macos", "windows", "linux"],
  "description": "Search files on your system",
  "icon": "font_Filesearch",
  "type": "extension"
}
)";

// Tests pick results by position (1 is Calculator, 4 is File Search), so reordering changes what
// callers get. The id here names the folder, while the returned manifest takes its id from the
// text, so the two must agree.
constexpr BuiltInTemplate kTemplates[] = {{"Applications", kApplications},
                                          {"Calculator", kCalculator},
                                          {"AIOverview", kAiOverview},
                                          {"QuickAIAccess", kQuickAiAccess},
                                          {"File Search", kFileSearch}};

std::string write_error_text(const os::AtomicWriteError& error) {
  return error.code.message() + " (" + error.path.string() + ")";
}

// The text is compiled into the program, so a parse failure cannot be repaired at run time and
// ends in a panic instead of an error result.
Extension decode_template(std::string_view id, std::string_view template_text) {
  auto decoded = parse_extension_from_slice(template_text);
  if (!decoded) {
    panic("the default extension plugin.json file of built-in extension [" + std::string(id) +
          "] cannot be parsed as a valid [struct Extension], error [" +
          decoded.error().to_string() + "]");
  }
  return std::move(*decoded);
}

// The stored manifest at `file`, when it can be used.
std::optional<Extension> read_stored(const fs::path& file) {
  // A missing, unreadable or unparsable file all give nullopt, so a caller that must tell absence
  // from damage has to check for the file first.
  auto text = read_manifest_text(file);
  if (!text) return std::nullopt;
  auto parsed = parse_extension_from_slice(*text);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

// The template with the user's choices taken from the stored manifest.
Extension with_choices(Extension result, const Extension& stored) {
  // The stored value wins even where the template says otherwise.
  result.enabled = stored.enabled;
  // Groups and extensions keep the template's alias and hotkey: a stored File Search with alias
  // "fs" comes back without one. For the other types the assignment also carries over an absent
  // value, so an alias the user removed stays removed.
  if (result.type != ExtensionType::kGroup && result.type != ExtensionType::kExtension) {
    result.alias = stored.alias;
    result.hotkey = stored.hotkey;
  }
  return result;
}

}  // namespace

std::span<const BuiltInTemplate> built_in_templates() { return kTemplates; }

std::expected<fs::path, std::string> built_in_extensions_folder() {
  auto folder = settings::default_store_folder();
  if (!folder) return std::unexpected(std::string("failed to find the local dir"));
  return *folder / "built_in_extensions";
}

std::expected<Extension, std::string> init_built_in_extension(const fs::path& folder,
                                                              std::string_view id,
                                                              std::string_view template_text) {
  // Decoding comes first, so a broken template panics before any folder is created.
  Extension result = decode_template(id, template_text);
  fs::path dir = folder / id;
  fs::path file = dir / "plugin.json";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(ec.message());
  // Taken before the file is looked at and held until return, so the check, the read and the write
  // form one step. Locking only around the write would let another writer's change, made after the
  // read, be overwritten.
  auto writing = lock_manifest_writes();
  // The link itself counts: a link pointing elsewhere is replaced, never followed.
  fs::file_status status = fs::symlink_status(file, ec);
  // A file that does not exist may be reported through `ec`; that is the ordinary first start, not
  // a failure.
  if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(ec.message());
  bool exists = fs::exists(status);
  // Writes the raw text, not a serialised manifest, so the file matches the template byte for
  // byte. Both calls happen before the stored choices are merged, so the captured `result` is
  // still the plain template.
  auto write_template = [&]() -> std::expected<Extension, std::string> {
    if (auto written = os::replace_file_atomically(file, template_text); !written) {
      return std::unexpected(write_error_text(written.error()));
    }
    return result;
  };
  if (!exists) return write_template();

  // A file this program cannot use is the user's damage, repaired from the template.
  std::optional<Extension> stored = read_stored(file);
  if (!stored) {
    LOG_WARN("user invalidated built-in extension [{}] file, overwriting it with the default template",
             id);
    return write_template();
  }
  // The merged manifest is written back even if nothing differs, which is how changed template
  // fields reach an existing file.
  result = with_choices(std::move(result), *stored);
  if (auto written = write_extension_file(file, result); !written) {
    return std::unexpected(written.error().to_string());
  }
  return result;
}

std::expected<std::vector<Extension>, std::string> init_built_in_extensions(
    const fs::path& folder) {
  std::vector<Extension> list;
  for (const BuiltInTemplate& t : kTemplates) {
    auto one = init_built_in_extension(folder, t.id, t.text);
    // Manifests initialised before the failure stay on disk; only the list is dropped.
    if (!one) return std::unexpected(one.error());
    list.push_back(std::move(*one));
  }
  return list;
}

std::vector<Extension> read_built_in_extensions(const fs::path& folder) {
  std::vector<Extension> list;
  for (const BuiltInTemplate& t : kTemplates) {
    Extension result = decode_template(t.id, t.text);
    // A missing or damaged file leaves the plain template in the list, the same result
    // initialisation would give after writing it.
    if (std::optional<Extension> stored = read_stored(folder / t.id / "plugin.json")) {
      result = with_choices(std::move(result), *stored);
    }
    list.push_back(std::move(result));
  }
  return list;
}

std::expected<Extension, std::string> load_built_in_extension(const fs::path& folder,
                                                              std::string_view id) {
  // Without a dot, find gives npos and substr keeps the whole id. "Calculator.sub" gives
  // "Calculator"; "../Calculator" gives an empty name.
  std::string_view main_id = id.substr(0, id.find('.'));
  // Checked before the name is joined into a path: an empty name would point at a plugin.json
  // directly in the built-in folder, and an absolute one would replace the folder altogether.
  if (!is_plain_folder_name(main_id)) {
    return std::unexpected("the [plugin.json] file for extension [" + std::string(main_id) +
                           "] is missing or broken");
  }
  auto text = read_manifest_text(folder / main_id / "plugin.json");
  if (!text) {
    return std::unexpected("the [plugin.json] file for extension [" + std::string(main_id) +
                           "] is missing or broken");
  }
  auto manifest = parse_extension_from_slice(*text);
  if (!manifest) return std::unexpected(manifest.error().to_string());
  // Font icons such as "font_Calculator" come through unchanged, as the load test expects.
  if (auto resolved = canonicalize_icon_paths(folder, *manifest); !resolved) {
    return std::unexpected(resolved.error().message());
  }
  return std::move(*manifest);
}

}  // namespace vimo::extension::management
