#include "src/extension/install/prepare.h"

#include <algorithm>
#include <string>

#include "lib/json/error.h"
#include "lib/json/reader.h"
#include "src/extension/install/staging.h"
#include "src/extension/management/validation.h"
#include "src/extension/model/manifest_io.h"

namespace vimo::extension::install {

namespace {

using Result = std::expected<Extension, InstallExtensionError>;

InstallExtensionError invalid(ExtensionPackageError source) {
  return install::InvalidExtension{std::move(source)};
}

InstallExtensionError decode_error(const json::Error& error) {
  return invalid(ExtensionPackageError::decode_plugin_json_from(error));
}

InstallExtensionError decode_message(std::string_view message) {
  return invalid(ExtensionPackageError::decode_plugin_json_message(message));
}

// Steps shared by both installers up to the JSON object: parse, minimum version, shape.
std::expected<json::Object, InstallExtensionError> parse_object(std::string_view text) {
  json::Result<json::Value> value = json::parse(text);
  if (!value) return std::unexpected(decode_error(value.error()));
  std::expected<bool, MinimumVersionError> new_enough = check_minimum_version_json(*value);
  if (!new_enough) {
    return std::unexpected(invalid(package::ParseMinimumVimoVersion{new_enough.error()}));
  }
  if (!*new_enough) return std::unexpected(install::IncompatibleVimoApp{});
  if (!value->is_object()) return std::unexpected(decode_message(kPluginJsonNotObject));
  return std::move(value->as_object());
}

// Steps shared by both installers from the adjusted object on: read, validate, platform.
Result finish(const json::Object& object) {
  json::Result<Extension> manifest = deserialize_extension_from_value(json::Value(object));
  if (!manifest) return std::unexpected(decode_error(manifest.error()));
  // Both ids become folder names.
  for (const std::string& name : {manifest->developer.value_or(""), manifest->id}) {
    if (!is_folder_name(name)) {
      return std::unexpected(
          decode_message("the developer id and the extension id must be plain folder names, [" +
                         name + "] is not"));
    }
  }
  if (auto valid = management::validate_extension(*manifest); !valid) {
    return std::unexpected(invalid(package::InvalidPluginJson{valid.error()}));
  }
  if (manifest->platforms && !manifest->platforms->contains(kCurrentPlatform)) {
    return std::unexpected(install::IncompatiblePlatform{kCurrentPlatform, *manifest->platforms});
  }
  retain_platform_sub_extensions(*manifest, kCurrentPlatform);
  return std::move(*manifest);
}

}  // namespace

void assign_sub_extension_ids(json::Object& manifest, std::string_view key,
                              std::uint64_t& counter) {
  json::Value* list = manifest.find(key);
  if (list == nullptr || !list->is_array()) return;
  for (json::Value& element : list->as_array()) {
    json::Object* sub = element.if_object();
    if (sub == nullptr || sub->contains("id")) continue;
    sub->insert_or_assign("id", json::Value(std::to_string(counter++)));
  }
}

void retain_platform_sub_extensions(Extension& extension, Platform platform) {
  if (extension.type != ExtensionType::kGroup && extension.type != ExtensionType::kExtension) {
    return;
  }
  const std::optional<Platforms>& main = extension.platforms;
  auto unsupported = [&](const Extension& sub) {
    const std::optional<Platforms>& own = sub.platforms ? sub.platforms : main;
    return own && !own->contains(platform);
  };
  for (auto* list : {&extension.commands, &extension.scripts, &extension.quicklinks,
                     &extension.views}) {
    if (*list) std::erase_if(**list, unsupported);
  }
}

Result prepare_store_manifest(std::string_view text) {
  auto object = parse_object(text);
  if (!object) return std::unexpected(object.error());
  json::Value* developer = object->find("developer");
  if (developer == nullptr) return std::unexpected(decode_error(json::Error::missing_field("developer")));
  const json::Value* id = developer->is_object() ? developer->find("id") : nullptr;
  if (id == nullptr) return std::unexpected(decode_error(json::Error::missing_field("id")));
  if (!id->is_string()) return std::unexpected(decode_message("field 'id' should be of type 'string'"));
  *developer = json::Value(std::string(id->as_string()));
  std::uint64_t counter = 0;
  for (std::string_view key : {"commands", "quicklinks", "scripts"}) {
    assign_sub_extension_ids(*object, key, counter);
  }
  Result manifest = finish(*object);
  if (!manifest) return manifest;
  // "__local__" holds the user's own local installations, and names starting with a dot
  // are the installer's own folders (staging) or hidden ones: a package takes neither.
  for (const std::string& name : {*manifest->developer, manifest->id}) {
    if (name == kLocalDeveloper || name.starts_with('.')) {
      return std::unexpected(decode_message(
          "the developer id and the extension id of a store package may not be \"" +
          std::string(kLocalDeveloper) + "\" or start with a dot, [" + name + "] does"));
    }
  }
  return manifest;
}

Result prepare_local_manifest(std::string_view text, std::string_view folder_name) {
  auto object = parse_object(text);
  if (!object) return std::unexpected(object.error());
  object->insert_or_assign("id", json::Value(std::string(folder_name)));
  object->insert_or_assign("developer", json::Value(std::string(kLocalDeveloper)));
  std::uint64_t counter = 1;
  for (std::string_view key : {"commands", "quicklinks", "scripts"}) {
    json::Value* list = object->find(key);
    if (list == nullptr || !list->is_array()) continue;
    for (json::Value& element : list->as_array()) {
      if (json::Object* sub = element.if_object()) {
        sub->insert_or_assign("id", json::Value(std::to_string(counter++)));
      }
    }
  }
  return finish(*object);
}

}  // namespace vimo::extension::install
