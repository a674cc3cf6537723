/*
 * Reads extension folders from disk into a list and looks entries up in it.
 * load_installed_extensions walks developer folders, then extension folders, and gives each of the
 * latter to a Loader, which appends either an extension or a skip reason to one shared
 * LoadedExtensions. The checks run from cheap and raw to detailed: name, folder kind, manifest
 * text, JSON, required version, decoded manifest, paths. The lookup functions in the second half
 * keep no state and return pointers into the caller's list, so those pointers last only as long as
 * the list is left unchanged.
 */
#include "src/extension/management/installed.h"

#include <fmt/format.h>

#include <system_error>

#include "lib/common/utf8.h"
#include "lib/json/reader.h"
#include "lib/json/writer.h"
#include "src/extension/management/manifest_file.h"
#include "src/extension/management/validation.h"
#include "src/extension/model/install_error.h"
#include "src/extension/model/manifest_io.h"
#include "src/settings/file_kv_store.h"
#include "src/util/logging/log.h"

VIMO_LOG_TARGET("vimo_lib::extension::third_party");

namespace vimo::extension::management {

namespace fs = std::filesystem;

namespace {

constexpr Platform kCurrentPlatform = Platform::kLinux;

// The entries of `folder`, in listing order, or the listing's error text.
std::expected<std::vector<fs::directory_entry>, std::string> list(const fs::path& folder) {
  std::error_code ec;
  std::vector<fs::directory_entry> entries;
  // The error_code overloads keep a failing listing from throwing. The error is tested again after
  // the loop, so a listing that breaks off midway returns its error instead of a partial result.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    entries.push_back(*it);
  }
  if (ec) return std::unexpected(ec.message() + " (" + folder.string() + ")");
  return entries;
}

// A real folder: a symbolic link to one does not count, it could lead anywhere.
bool is_real_directory(const fs::directory_entry& entry) {
  std::error_code ec;
  // is_directory follows links, so the link test is needed as well. An entry whose status cannot
  // be read gives false from the first test and counts as no folder.
  return entry.is_directory(ec) && !entry.is_symlink(ec);
}

// Written as Some("dev") or None, the form the duplicate message uses.
std::string developer_text(const std::optional<std::string>& developer) {
  return developer ? "Some(\"" + *developer + "\")" : std::string("None");
}

// The reduced record of an extension that needs a newer program, or why it cannot be made.
std::expected<Extension, std::string> make_stub(const json::Value& value, const std::string& name,
                                                const std::string& developer) {
  Extension stub;
  // The four fields are checked before any is read, which is why the find calls below are
  // dereferenced without a null test.
  for (std::string_view key : {"id", "name", "icon", "type"}) {
    const json::Value* field = value.find(key);
    if (field == nullptr || !field->is_string()) {
      return std::unexpected(
          fmt::format("invalid extension: [{}]: field [{}] is missing or not a string", name, key));
    }
  }
  stub.id = value.find("id")->as_string();
  stub.name = value.find("name")->as_string();
  stub.icon = value.find("icon")->as_string();
  // A newer program may have types this one does not know: a word such as "brand-new" becomes
  // kUnknown instead of failing the stub.
  stub.type = deserialize_extension_type(value.find("type")->as_string())
                  .value_or(ExtensionType::kUnknown);
  // The developer comes from the folder name, because a stub takes nothing from the manifest's own
  // developer field. Being disabled keeps it out of the search hits.
  stub.developer = developer;
  stub.enabled = false;
  return stub;
}

// Collects results for one loading run. It holds only a reference, so the LoadedExtensions given
// to it must outlive it.
class Loader {
 public:
  explicit Loader(LoadedExtensions& out) : out_(out) {}

  void skip(const fs::path& path, std::string reason) {
    LOG_WARN("{}", reason);
    out_.skipped.push_back({path, std::move(reason)});
  }

  // Checks one extension folder and appends what it holds, or skips it.
  void load(const fs::directory_entry& entry, const std::string& developer_folder) {
    const fs::path& dir = entry.path();
    const std::string raw_name = dir.filename().string();
    // Checked first, because the name is quoted in the messages below and later compared with the
    // manifest's id. The message itself uses a repaired copy.
    if (!is_valid_utf8(raw_name)) {
      return skip(dir, "invalid extension: [" + to_valid_utf8(raw_name) +
                           "]: the folder name is not UTF-8");
    }
    const std::string& name = raw_name;
    if (!is_real_directory(entry)) {
      return skip(dir, "invalid extension [" + name +
                           "]: a valid extension should be a directory, but it is not");
    }
    const fs::path manifest_path = dir / "plugin.json";
    std::error_code ec;
    // symlink_status looks at the link itself and not its target, so a linked manifest is refused
    // even when it points to a regular file. A missing file ends here too, with the same message.
    if (!fs::is_regular_file(fs::symlink_status(manifest_path, ec))) {
      return skip(dir, "invalid extension: [" + dir.string() + "]: extension file [" +
                           manifest_path.string() + "] should be a JSON file, but it is not");
    }
    auto text = read_manifest_text(manifest_path);
    if (!text) {
      return skip(dir, "invalid extension: [" + name + "]: file [" + manifest_path.string() +
                           "] cannot be read: " + text.error());
    }
    auto value = json::parse(*text);
    if (!value) {
      return skip(dir, "invalid extension: [" + name + "]: file [" + manifest_path.string() +
                           "] is not a JSON, error: '" + value.error().to_string() + "'");
    }
    // The version is looked at in the raw JSON, before full decoding, because a manifest for a
    // newer program may hold values this one cannot decode. An absent or null field means no
    // requirement, and a value that is not an object is left for the decoder to reject.
    if (const json::Value* min = value->is_object() ? value->find("minimum_vimo_version") : nullptr;
        min != nullptr && !min->is_null()) {
      auto new_enough = check_minimum_version_json(*value);
      if (!new_enough) {
        if (!min->is_string()) {
          return skip(dir, "invalid extension: [" + name +
                               "]: field [minimum_vimo_version] is not a string");
        }
        return skip(dir, "invalid extension: [" + name +
                             "]: field [minimum_vimo_version] has invalid version: " +
                             new_enough.error().to_string() + " ");
      }
      // Too old a program gives a stub, and the checks below do not run for it; add_stub makes its
      // own asset check and resolves only the icon.
      if (!*new_enough) return add_stub(*value, dir, name, developer_folder);
    }
    auto manifest = deserialize_extension_from_value(*value);
    if (!manifest) {
      return skip(dir, "invalid extension: [" + name + "]: cannot parse file [" +
                           manifest_path.string() + "] as a [struct Extension], error: '" +
                           manifest.error().to_string() + "'");
    }
    // The folder name is the id: a folder "mismatch" whose manifest says "other" is skipped.
    if (manifest->id != name) {
      return skip(dir, "extension under [" + dir.parent_path().string() + ":" + name +
                           "] has an ID that is not same as the [" + manifest->id + "]");
    }
    // Compares the developer written in the manifest, not the folder's. So dev/good and dev2/good
    // clash when both manifests name "dev", and the one listed first stays.
    for (const Extension& other : out_.extensions) {
      if (other.id == manifest->id && other.developer == manifest->developer) {
        return skip(dir, "an extension with the same bundle ID [ID " + manifest->id +
                             ", developer " + developer_text(manifest->developer) +
                             "] already exists, skip this one");
      }
    }
    if (auto valid = validate_extension(*manifest); !valid) {
      return skip(dir, invalid_extension_error_text(valid.error()));
    }
    // No `platforms` field means no restriction, but an empty one contains no platform and is
    // therefore skipped.
    if (manifest->platforms && !manifest->platforms->contains(kCurrentPlatform)) {
      return skip(dir, "installed third-party extension [developer " +
                           manifest->developer.value_or("") + ", ID " + manifest->id +
                           "] is not compatible with current platform, either user messes our "
                           "directory or something wrong with our extension check");
    }
    // Must come before resolve_paths, which rewrites the paths in the manifest; the message quotes
    // them as the manifest wrote them.
    if (auto outside = check_asset_paths(dir, *manifest)) {
      return skip(dir, "invalid extension: [" + name + "]: " + *outside);
    }
    // On failure the reason has already been recorded, so adding another skip here would list the
    // folder twice.
    if (!resolve_paths(dir, name, *manifest, true)) return;
    out_.extensions.push_back(std::move(*manifest));
  }

 private:
  // Either appends one stub or records one skip. The id is not compared with the folder name, so
  // the folder "newer" may hold a stub with the id "elsewhere".
  void add_stub(const json::Value& value, const fs::path& dir, const std::string& name,
                const std::string& developer_folder) {
    auto stub = make_stub(value, name, developer_folder);
    if (!stub) return skip(dir, stub.error());
    if (auto outside = check_asset_paths(dir, *stub)) {
      return skip(dir, "invalid extension: [" + name + "]: " + *outside);
    }
    // The caller checked that it is a version.
    if (auto version = util::parse_vimo_semver(value.find("minimum_vimo_version")->as_string())) {
      stub->minimum_vimo_version = *version;
    }
    if (!resolve_paths(dir, name, *stub, false)) return;
    out_.extensions.push_back(std::move(*stub));
  }

  // A folder whose files cannot be looked at is skipped too: one unreadable extension must
  // not keep the others from loading.
  bool resolve_paths(const fs::path& dir, const std::string& name, Extension& e, bool pages) {
    auto icons = canonicalize_icon_paths(dir, e);
    // Pages are resolved only if the icons succeeded and `pages` is set; otherwise the icon
    // result, good or bad, is passed on as the outcome. Stubs pass false, having no page filled
    // in.
    auto resolved = icons && pages ? canonicalize_page_paths(dir, e) : icons;
    if (!resolved) {
      skip(dir, "invalid extension: [" + name + "]: " + resolved.error().message());
      return false;
    }
    return true;
  }

  LoadedExtensions& out_;
};

}  // namespace

std::expected<fs::path, std::string> third_party_extensions_folder() {
  auto folder = settings::default_store_folder();
  if (!folder) return std::unexpected(std::string("failed to find the local dir"));
  return *folder / "third_party_extensions";
}

std::expected<LoadedExtensions, std::string> load_installed_extensions(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(ec.message() + " (" + folder.string() + ")");
  auto developers = list(folder);
  if (!developers) return std::unexpected(developers.error());
  LoadedExtensions out;
  // The loader writes into `out`, which is returned only after the last folder is done.
  Loader loader(out);
  for (const fs::directory_entry& developer : *developers) {
    if (!is_real_directory(developer)) {
      loader.skip(developer.path(), "file [" + developer.path().string() +
                                        "] under the third party extension directory should be "
                                        "a directory, but it is not");
      continue;
    }
    const std::string developer_name = developer.path().filename().string();
    if (!is_valid_utf8(developer_name)) {
      loader.skip(developer.path(), "developer folder [" + to_valid_utf8(developer_name) +
                                        "] is not named in UTF-8");
      continue;
    }
    auto extensions = list(developer.path());
    // Unlike a bad extension, a developer folder that cannot be listed ends the whole load, and
    // what was gathered so far is dropped.
    if (!extensions) return std::unexpected(extensions.error());
    for (const fs::directory_entry& extension : *extensions) {
      loader.load(extension, developer_name);
    }
  }
  std::string ids;
  for (const Extension& e : out.extensions) {
    if (!ids.empty()) ids += ", ";
    // Quoting escapes odd characters in an id, so the log line stays readable: two extensions give
    // "good", "nullversion" between the brackets.
    json::append_quoted(ids, e.id);
  }
  LOG_DEBUG("loaded extensions: [{}]", ids);
  return out;
}

}  // namespace vimo::extension::management

namespace vimo::extension::management {

namespace {

// One body serves const and mutable callers: with E as const Extension the lists, and so the
// returned pointer, are const too. When two lists hold the same id, the earlier list wins.
template <class E>
E* find_sub(E& main, std::string_view sub_id) {
  for (auto* list : {&main.commands, &main.scripts, &main.quicklinks, &main.views}) {
    if (!*list) continue;
    for (auto& sub : **list) {
      if (sub.id == sub_id) return &sub;
    }
  }
  return nullptr;
}

template <class E, class L>
E* find_in(L& list, const ExtensionBundleId& id) {
  for (auto& main : list) {
    // Compares whole optionals, so an absent developer equals only an absent one.
    if (main.id != id.extension_id || main.developer != id.developer) continue;
    if (!id.sub_extension_id) return &main;
    // A sub-extension id asked of a type that holds none is a miss, even if the manifest has
    // lists. The search ends at the first matching main extension and does not try later ones.
    if (main.type != ExtensionType::kGroup && main.type != ExtensionType::kExtension) {
      return nullptr;
    }
    return find_sub<E>(main, *id.sub_extension_id);
  }
  return nullptr;
}

}  // namespace

// The pointer goes into `list`: use it under the same lock, and look it up again after an append
// or erase, which may move the entries.
const Extension* find_extension(const std::vector<Extension>& list, const ExtensionBundleId& id) {
  return find_in<const Extension>(list, id);
}

Extension* find_extension(std::vector<Extension>& list, const ExtensionBundleId& id) {
  return find_in<Extension>(list, id);
}

const Extension* find_sub_extension(const Extension& main, std::string_view sub_id) {
  return find_sub<const Extension>(main, sub_id);
}

Extension* find_sub_extension(Extension& main, std::string_view sub_id) {
  return find_sub<Extension>(main, sub_id);
}

// An entry without a developer never counts as installed here, because the developer to match is
// plain text.
bool is_extension_installed(const std::vector<Extension>& list, std::string_view developer,
                            std::string_view id) {
  for (const Extension& e : list) {
    if (e.id == id && e.developer && *e.developer == developer) return true;
  }
  return false;
}

}  // namespace vimo::extension::management
