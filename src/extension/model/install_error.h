// The errors of the two installation commands (from the store and from a local folder), and
// the errors nested in them, with their one JSON form for the interface: externally tagged by
// variant name, a variant without data as the bare name string, the others as
// {"Variant": {members in order}}; absent optional values are null.
//
// Texts of lower-level errors (file system, archive reader, JSON reader) are kept as their
// error-chain text ('A', caused by: ['B']), rendered when the error is raised; use the
// `*_from` helpers. The download failure keeps the JSON form of the server request error,
// which the installer produces with the server client's serializer.
//
// Plain values; any thread.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lib/common/error_ref.h"
#include "lib/json/value.h"
#include "src/common/extension/extension_type.h"
#include "src/util/version/version.h"

namespace vimo::extension {

// The message of DecodePluginJson when the manifest's JSON value is not an object. (Both
// installers report this text.)
inline constexpr std::string_view kPluginJsonNotObject = "plugin.json should be an object";

// ---- manifest validation failures (raised by the extension management) ----

namespace invalid {
struct DuplicateSubExtensionId {
  std::string id;
};
struct FieldsNotAllowed {
  std::vector<std::string> fields;
  ExtensionType ty = ExtensionType::kUnknown;
};
struct FieldsNotAllowedForSubExtension {
  std::vector<std::string> fields;
};
struct TypesNotAllowedForSubExtension {
  std::vector<ExtensionType> types;
};
struct SubExtensionHasMoreSupportedPlatforms {
  std::vector<std::string> extra_platforms;
};
struct FieldRequired {
  std::string field;
  ExtensionType ty = ExtensionType::kUnknown;
};
}  // namespace invalid

struct InvalidExtensionErrorKind
    : std::variant<invalid::DuplicateSubExtensionId, invalid::FieldsNotAllowed,
                   invalid::FieldsNotAllowedForSubExtension,
                   invalid::TypesNotAllowedForSubExtension,
                   invalid::SubExtensionHasMoreSupportedPlatforms, invalid::FieldRequired> {
  using variant::variant;
};

struct InvalidExtensionError {
  InvalidExtensionErrorKind kind;
  std::optional<std::string> sub_extension_id;  // the sub-extension concerned, if any
};

// ---- the installers' minimum-version check ----

namespace min_version {
// minimum_vimo_version is neither absent, null nor a string.
struct MismatchType {};
struct ParsingVersionError {
  util::ParseVersionError source;
};
}  // namespace min_version

struct MinimumVersionError
    : std::variant<min_version::MismatchType, min_version::ParsingVersionError> {
  using variant::variant;
  std::string to_string() const;
};

// Whether the program is new enough for the manifest `plugin_json` (its parsed JSON value,
// before it is read as an Extension). A value that is no object, or has no or a null
// `minimum_vimo_version`, is new enough.
std::expected<bool, MinimumVersionError> check_minimum_version_json(const json::Value& plugin_json);

// ---- why a folder or archive holds no valid extension ----

namespace package {
struct NoFileName {
  std::string path;  // the path's bytes as given
};
struct NonUtf8Encoding {
  std::string os_str;  // the name's bytes
};
struct MissingPluginJson {};
struct ReadPluginJson {
  std::string source;  // error-chain text of the file-system error
};
struct DecodePluginJson {
  std::string source;  // error-chain text of the JSON reader's error
};
struct InvalidPluginJson {
  InvalidExtensionError source;
};
struct ParseMinimumVimoVersion {
  MinimumVersionError source;
};
}  // namespace package

struct ExtensionPackageError
    : std::variant<package::NoFileName, package::NonUtf8Encoding, package::MissingPluginJson,
                   package::ReadPluginJson, package::DecodePluginJson, package::InvalidPluginJson,
                   package::ParseMinimumVimoVersion> {
  using variant::variant;
  static ExtensionPackageError read_plugin_json_from(ErrorRef error);
  static ExtensionPackageError decode_plugin_json_from(ErrorRef error);
  // DecodePluginJson for a message of the installer's own, e.g. kPluginJsonNotObject.
  static ExtensionPackageError decode_plugin_json_message(std::string_view message);
};

// ---- the installation error ----

namespace install {
struct InvalidExtension {
  ExtensionPackageError source;
};
struct NotFound {
  std::string id;
};
struct DownloadFailure {
  json::Value source;  // the JSON form of the server request error
};
struct ZipArchiveDecodingError {
  std::string source;  // error-chain text
};
struct AlreadyInstalled {};
struct IncompatiblePlatform {
  Platform current_platform = Platform::kLinux;
  Platforms compatible_platforms;
};
struct IncompatibleVimoApp {};
struct IoError {
  std::string source;  // error-chain text
};
}  // namespace install

struct InstallExtensionError
    : std::variant<install::InvalidExtension, install::NotFound, install::DownloadFailure,
                   install::ZipArchiveDecodingError, install::AlreadyInstalled,
                   install::IncompatiblePlatform, install::IncompatibleVimoApp, install::IoError> {
  using variant::variant;
  static InstallExtensionError zip_archive_decoding_from(ErrorRef error);
  static InstallExtensionError io_error_from(ErrorRef error);
  // A short display text for log lines.
  std::string to_string() const;
};

// The JSON form of `error`, the installers' error reply. The path of NoFileName is its
// text, or its quoted debug text when it is not UTF-8 (as common::path_as_json writes it).
json::Value serialize_install_error(const InstallExtensionError& error);

}  // namespace vimo::extension
