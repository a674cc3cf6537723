/*
 * Turns installation errors into the JSON reply for the interface, and checks a manifest's minimum
 * version against the running program. serialize_install_error hands the outermost error to
 * json::to_value, which works down through the json_record and json_tagged descriptions of the
 * nested types. These overloads stand in the namespaces of their types, where argument-dependent
 * lookup through std::type_identity finds them. File-system, archive and JSON reader errors are
 * rendered to text by the factory functions beforehand, while a version error is kept as an object
 * and written by a codec.
 */
#include "src/extension/model/install_error.h"

#include <utility>

#include "lib/common/error_chain.h"
#include "lib/common/utf8.h"
#include "lib/json/format.h"
#include "src/common/extension/text.h"
#include "src/common/extension/json_forms.h"

namespace vimo::extension {
namespace {

// The causes of a version failure are written as their quoted texts, without the failure's
// own text (the variant name says it).
struct ParseVersionErrorCodec {
  // Writes one object with the variant name as its only key. For the version "0.10.0-beta" the
  // result is {"ParseBuildNumberError":{"build_number":"beta","source":"'invalid digit found in
  // string'"}}.
  static void write(json::Writer& w, const util::ParseVersionError& e) {
    std::optional<ErrorRef> cause = e.cause();
    // Without a cause the source is an empty string, not null, so the member is there in either
    // case.
    std::string source = cause ? "'" + cause->to_string() + "'" : std::string();
    w.begin_object();
    // The else branch takes whatever is not a build number error, so a further alternative of the
    // variant would also be written as SemVerParseError.
    if (const auto* b = std::get_if<util::ParseVersionError::ParseBuildNumberError>(&e.variant())) {
      w.key("ParseBuildNumberError");
      w.begin_object();
      w.key("build_number");
      w.string(b->build_number);
    } else {
      w.key("SemVerParseError");
      w.begin_object();
    }
    // Both branches leave the inner object open. The shared source member goes in last, then the
    // inner and the outer object are closed.
    w.key("source");
    w.string(source);
    w.end_object();
    w.end_object();
  }
};

// This system's names are byte strings: {"Unix": [byte, ...]}.
struct OsStrCodec {
  static void write(json::Writer& w, const std::string& bytes) {
    w.begin_object();
    w.key("Unix");
    w.begin_array();
    // Plain char may be signed, and byte 0xff would then be -1 and turn into a huge unsigned
    // number. With the cast the name "a\xff" gives [97,255].
    for (char c : bytes) w.unsigned_integer(static_cast<unsigned char>(c));
    w.end_array();
    w.end_object();
  }
};

// A path in the form error records give it (common::path_as_json, in a library above
// this one): its text, or its quoted debug text when it is not UTF-8.
struct PathCodec {
  // JSON strings hold Unicode text, so other bytes can't be written directly. The debug text
  // brings its own quotes, which the writer escapes again; a path in this form therefore starts
  // with \" in the JSON.
  static void write(json::Writer& w, const std::string& path) {
    w.string(is_valid_utf8(path) ? path : json::debug_quoted(path));
  }
};

// Describes a type without members. The bare name string in the output comes from
// VariantKind::kUnit in the enclosing json_tagged list, so the two have to agree.
template <class T>
constexpr auto unit_record(std::string_view name) {
  return json::record<T>(name);
}

}  // namespace

namespace invalid {
// The first text, "struct variant ...", only describes the record and is not part of the output.
// The key in the JSON is the name in the json_tagged list, and the members follow in the order of
// the fields given here.
constexpr auto json_record(std::type_identity<DuplicateSubExtensionId>) {
  return json::record<DuplicateSubExtensionId>("struct variant DuplicateSubExtensionId",
                                               json::field("id", &DuplicateSubExtensionId::id));
}
// Gives for example {"FieldsNotAllowed":{"fields":["settings"],"ty":"group"}}; the type is written
// as its lower-case JSON name.
constexpr auto json_record(std::type_identity<FieldsNotAllowed>) {
  return json::record<FieldsNotAllowed>("struct variant FieldsNotAllowed",
                                        json::field("fields", &FieldsNotAllowed::fields),
                                        json::field("ty", &FieldsNotAllowed::ty));
}
constexpr auto json_record(std::type_identity<FieldsNotAllowedForSubExtension>) {
  using T = FieldsNotAllowedForSubExtension;
  return json::record<T>("struct variant FieldsNotAllowedForSubExtension",
                         json::field("fields", &T::fields));
}
// The list elements use the JSON form of ExtensionType, so kView becomes "view".
constexpr auto json_record(std::type_identity<TypesNotAllowedForSubExtension>) {
  using T = TypesNotAllowedForSubExtension;
  return json::record<T>("struct variant TypesNotAllowedForSubExtension",
                         json::field("types", &T::types));
}
constexpr auto json_record(std::type_identity<SubExtensionHasMoreSupportedPlatforms>) {
  using T = SubExtensionHasMoreSupportedPlatforms;
  return json::record<T>("struct variant SubExtensionHasMoreSupportedPlatforms",
                         json::field("extra_platforms", &T::extra_platforms));
}
constexpr auto json_record(std::type_identity<FieldRequired>) {
  return json::record<FieldRequired>("struct variant FieldRequired",
                                     json::field("field", &FieldRequired::field),
                                     json::field("ty", &FieldRequired::ty));
}
}  // namespace invalid

// The list carries names but no types, so its entries must stand in the order of the alternatives
// in InvalidExtensionErrorKind. Two swapped struct entries would still compile and label errors
// with the wrong name.
constexpr auto json_tagged(std::type_identity<InvalidExtensionErrorKind>) {
  using json::VariantKind;
  return json::tagged<InvalidExtensionErrorKind>(
      "InvalidExtensionErrorKind", {{"DuplicateSubExtensionId", VariantKind::kStruct},
                                    {"FieldsNotAllowed", VariantKind::kStruct},
                                    {"FieldsNotAllowedForSubExtension", VariantKind::kStruct},
                                    {"TypesNotAllowedForSubExtension", VariantKind::kStruct},
                                    {"SubExtensionHasMoreSupportedPlatforms", VariantKind::kStruct},
                                    {"FieldRequired", VariantKind::kStruct}});
}

// The kind is a tagged error itself and nests as an object of its own. An empty sub_extension_id
// is written as null and not left out.
constexpr auto json_record(std::type_identity<InvalidExtensionError>) {
  return json::record<InvalidExtensionError>(
      "struct InvalidExtensionError", json::field("kind", &InvalidExtensionError::kind),
      json::field("sub_extension_id", &InvalidExtensionError::sub_extension_id));
}

namespace min_version {
constexpr auto json_record(std::type_identity<MismatchType>) {
  return unit_record<MismatchType>("unit variant MismatchType");
}
// The codec is attached to this one field, because the source is an error object of the version
// library and not yet a text.
constexpr auto json_record(std::type_identity<ParsingVersionError>) {
  return json::record<ParsingVersionError>(
      "struct variant ParsingVersionError",
      json::field("source", &ParsingVersionError::source).with_codec<ParseVersionErrorCodec>());
}
}  // namespace min_version

// A mismatch becomes the bare string "MismatchType", a parse failure
// {"ParsingVersionError":{"source":{...}}}. The order is that of the variant's alternatives.
constexpr auto json_tagged(std::type_identity<MinimumVersionError>) {
  return json::tagged<MinimumVersionError>("MinimumVersionError",
                                           {{"MismatchType", json::VariantKind::kUnit},
                                            {"ParsingVersionError", json::VariantKind::kStruct}});
}

namespace package {
// The path may hold bytes that are not UTF-8, so it goes through PathCodec and not through the
// plain string form.
constexpr auto json_record(std::type_identity<NoFileName>) {
  return json::record<NoFileName>("struct variant NoFileName",
                                  json::field("path", &NoFileName::path).with_codec<PathCodec>());
}
// Here the bytes are what matters, so they are written as numbers and nothing is lost.
constexpr auto json_record(std::type_identity<NonUtf8Encoding>) {
  return json::record<NonUtf8Encoding>(
      "struct variant NonUtf8Encoding",
      json::field("os_str", &NonUtf8Encoding::os_str).with_codec<OsStrCodec>());
}
constexpr auto json_record(std::type_identity<MissingPluginJson>) {
  return unit_record<MissingPluginJson>("unit variant MissingPluginJson");
}
// The source is already a rendered error chain and is written as an ordinary string, with the
// single quotes in it.
constexpr auto json_record(std::type_identity<ReadPluginJson>) {
  return json::record<ReadPluginJson>("struct variant ReadPluginJson",
                                      json::field("source", &ReadPluginJson::source));
}
constexpr auto json_record(std::type_identity<DecodePluginJson>) {
  return json::record<DecodePluginJson>("struct variant DecodePluginJson",
                                        json::field("source", &DecodePluginJson::source));
}
// The source is a structured error, so the reply gets a nested object here where ReadPluginJson
// and DecodePluginJson have a string.
constexpr auto json_record(std::type_identity<InvalidPluginJson>) {
  return json::record<InvalidPluginJson>("struct variant InvalidPluginJson",
                                         json::field("source", &InvalidPluginJson::source));
}
constexpr auto json_record(std::type_identity<ParseMinimumVimoVersion>) {
  return json::record<ParseMinimumVimoVersion>(
      "struct variant ParseMinimumVimoVersion",
      json::field("source", &ParseMinimumVimoVersion::source));
}
}  // namespace package

// Same order as the alternatives of ExtensionPackageError. MissingPluginJson is the one entry
// without data and so the only kUnit.
constexpr auto json_tagged(std::type_identity<ExtensionPackageError>) {
  using json::VariantKind;
  return json::tagged<ExtensionPackageError>("ExtensionPackageError",
                                             {{"NoFileName", VariantKind::kStruct},
                                              {"NonUtf8Encoding", VariantKind::kStruct},
                                              {"MissingPluginJson", VariantKind::kUnit},
                                              {"ReadPluginJson", VariantKind::kStruct},
                                              {"DecodePluginJson", VariantKind::kStruct},
                                              {"InvalidPluginJson", VariantKind::kStruct},
                                              {"ParseMinimumVimoVersion", VariantKind::kStruct}});
}

namespace install {
constexpr auto json_record(std::type_identity<InvalidExtension>) {
  return json::record<InvalidExtension>("struct variant InvalidExtension",
                                        json::field("source", &InvalidExtension::source));
}
constexpr auto json_record(std::type_identity<NotFound>) {
  return json::record<NotFound>("struct variant NotFound", json::field("id", &NotFound::id));
}
// The source is a finished JSON value and is embedded as it is: a string value "ConnectionTimeout"
// gives {"DownloadFailure":{"source":"ConnectionTimeout"}}.
constexpr auto json_record(std::type_identity<DownloadFailure>) {
  return json::record<DownloadFailure>("struct variant DownloadFailure",
                                       json::field("source", &DownloadFailure::source));
}
constexpr auto json_record(std::type_identity<ZipArchiveDecodingError>) {
  return json::record<ZipArchiveDecodingError>(
      "struct variant ZipArchiveDecodingError",
      json::field("source", &ZipArchiveDecodingError::source));
}
constexpr auto json_record(std::type_identity<AlreadyInstalled>) {
  return unit_record<AlreadyInstalled>("unit variant AlreadyInstalled");
}
// Gives for example "current_platform":"windows" and "compatible_platforms":["macos"].
constexpr auto json_record(std::type_identity<IncompatiblePlatform>) {
  return json::record<IncompatiblePlatform>(
      "struct variant IncompatiblePlatform",
      json::field("current_platform", &IncompatiblePlatform::current_platform),
      json::field("compatible_platforms", &IncompatiblePlatform::compatible_platforms));
}
constexpr auto json_record(std::type_identity<IncompatibleVimoApp>) {
  return unit_record<IncompatibleVimoApp>("unit variant IncompatibleVimoApp");
}
constexpr auto json_record(std::type_identity<IoError>) {
  return json::record<IoError>("struct variant IoError", json::field("source", &IoError::source));
}
}  // namespace install

// A new alternative of InstallExtensionError needs an entry at the same position here and in
// kTexts of to_string below.
constexpr auto json_tagged(std::type_identity<InstallExtensionError>) {
  using json::VariantKind;
  return json::tagged<InstallExtensionError>("InstallExtensionError",
                                             {{"InvalidExtension", VariantKind::kStruct},
                                              {"NotFound", VariantKind::kStruct},
                                              {"DownloadFailure", VariantKind::kStruct},
                                              {"ZipArchiveDecodingError", VariantKind::kStruct},
                                              {"AlreadyInstalled", VariantKind::kUnit},
                                              {"IncompatiblePlatform", VariantKind::kStruct},
                                              {"IncompatibleVimoApp", VariantKind::kUnit},
                                              {"IoError", VariantKind::kStruct}});
}

// With MismatchType ruled out, std::get can only meet ParsingVersionError. A third alternative
// would need its own branch, or std::get would throw std::bad_variant_access.
std::string MinimumVersionError::to_string() const {
  if (std::holds_alternative<min_version::MismatchType>(*this)) {
    return "minimum_vimo_version should be a string";
  }
  return "invalid minimum_vimo_version: " +
         error_chain_to_string(std::get<min_version::ParsingVersionError>(*this).source);
}

std::expected<bool, MinimumVersionError> check_minimum_version_json(
    const json::Value& plugin_json) {
  // find gives a null pointer for a missing member and also for a value that is no object, so "[]"
  // passes like "{}".
  const json::Value* field = plugin_json.find("minimum_vimo_version");
  // The null test has to come before the string test, or an explicit null would be reported as
  // MismatchType.
  if (field == nullptr || field->is_null()) return true;
  const std::string* text = field->if_string();
  if (text == nullptr) return std::unexpected(min_version::MismatchType{});
  auto minimum = util::parse_vimo_semver(*text);
  // The error is moved out of the result, which is not used again after this.
  if (!minimum)
    return std::unexpected(min_version::ParsingVersionError{std::move(minimum).error()});
  // A program that is too old is an ordinary false, not an error; the error side is kept for
  // fields that can't be read. A version equal to the minimum is enough.
  return util::app_version() >= *minimum;
}

// The chain is rendered right away, so the returned error owns its text and does not depend on the
// life of the error passed in.
ExtensionPackageError ExtensionPackageError::read_plugin_json_from(ErrorRef error) {
  return package::ReadPluginJson{error_chain_to_string(error)};
}

ExtensionPackageError ExtensionPackageError::decode_plugin_json_from(ErrorRef error) {
  return package::DecodePluginJson{error_chain_to_string(error)};
}

// The single quotes give the message the look of an error chain with one link, so the interface
// sees the same form as from decode_plugin_json_from.
ExtensionPackageError ExtensionPackageError::decode_plugin_json_message(std::string_view message) {
  return package::DecodePluginJson{"'" + std::string(message) + "'"};
}

InstallExtensionError InstallExtensionError::zip_archive_decoding_from(ErrorRef error) {
  return install::ZipArchiveDecodingError{error_chain_to_string(error)};
}

InstallExtensionError InstallExtensionError::io_error_from(ErrorRef error) {
  return install::IoError{error_chain_to_string(error)};
}

// The texts are picked by the variant's index, from 0 for InvalidExtension to 7 for IoError, so
// they must follow the order of the alternatives. The array takes its size from the list, and the
// compiler does not notice a missing text. Nested causes are not included; they are found in the
// JSON form.
std::string InstallExtensionError::to_string() const {
  static constexpr std::string_view kTexts[] = {"invalid extension",
                                                "extension not found in the store",
                                                "failed to download extension",
                                                "failed to decode the extension archive",
                                                "extension already installed",
                                                "extension does not support this platform",
                                                "extension needs a newer Vimo",
                                                "file operation failed during installation"};
  return std::string(kTexts[index()]);
}

// Stands after the descriptions above because their return types are auto and can't be used before
// the function bodies have been seen.
json::Value serialize_install_error(const InstallExtensionError& error) {
  return json::to_value(error);
}

}  // namespace vimo::extension
