/*
 * Pins the exact JSON of installation errors and the results of the minimum-version check. The
 * tests build an error, wrap it in the outer types where needed and compare the compact text, so
 * member order and null values count too. Some errors come from the real manifest and version
 * parsers, which ties those tests to the parsers' messages.
 */
#include "src/extension/model/install_error.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "lib/json/reader.h"
#include "lib/json/writer.h"
#include "src/extension/model/manifest_io.h"

namespace vimo::extension {
namespace {

// The variant structs passed by the tests convert implicitly to InstallExtensionError through its
// inherited constructors.
std::string json_of(const InstallExtensionError& e) {
  return json::to_compact(serialize_install_error(e));
}

// A minimal error for the factory functions: it has a text and no cause, so its chain is just the
// text in single quotes.
struct TextError {
  std::string text;
  std::string to_string() const { return text; }
};

TEST(SerializeInstallError, VariantForms) {
  EXPECT_EQ(json_of(install::AlreadyInstalled{}), R"("AlreadyInstalled")");
  EXPECT_EQ(json_of(install::IncompatibleVimoApp{}), R"("IncompatibleVimoApp")");
  EXPECT_EQ(json_of(install::NotFound{"abc"}), R"({"NotFound":{"id":"abc"}})");
  EXPECT_EQ(json_of(install::DownloadFailure{json::Value("ConnectionTimeout")}),
            R"({"DownloadFailure":{"source":"ConnectionTimeout"}})");
  EXPECT_EQ(json_of(InstallExtensionError::zip_archive_decoding_from(TextError{"bad zip"})),
            R"({"ZipArchiveDecodingError":{"source":"'bad zip'"}})");
  EXPECT_EQ(json_of(InstallExtensionError::io_error_from(TextError{"disk full"})),
            R"({"IoError":{"source":"'disk full'"}})");
  // The platform set is written as an array, even with one element.
  EXPECT_EQ(
      json_of(install::IncompatiblePlatform{Platform::kWindows, Platforms{Platform::kMacos}}),
      R"({"IncompatiblePlatform":{"current_platform":"windows","compatible_platforms":["macos"]}})");
}

TEST(SerializeInstallError, PackageErrors) {
  // Wraps a package error in InvalidExtension, so each expected text below starts with the same
  // outer object.
  auto invalid = [](ExtensionPackageError e) {
    return json_of(install::InvalidExtension{std::move(e)});
  };
  EXPECT_EQ(invalid(package::MissingPluginJson{}),
            R"({"InvalidExtension":{"source":"MissingPluginJson"}})");
  EXPECT_EQ(invalid(package::NoFileName{"/a/.."}),
            R"({"InvalidExtension":{"source":{"NoFileName":{"path":"/a/.."}}}})");
  EXPECT_EQ(invalid(package::NonUtf8Encoding{"a\xff"}),
            R"({"InvalidExtension":{"source":{"NonUtf8Encoding":{"os_str":{"Unix":[97,255]}}}}})");
  EXPECT_EQ(invalid(ExtensionPackageError::read_plugin_json_from(TextError{"denied"})),
            R"({"InvalidExtension":{"source":{"ReadPluginJson":{"source":"'denied'"}}}})");
  EXPECT_EQ(
      invalid(ExtensionPackageError::decode_plugin_json_message(kPluginJsonNotObject)),
      R"({"InvalidExtension":{"source":{"DecodePluginJson":{"source":"'plugin.json should be an object'"}}}})");
  // An empty object fails at the first required field, which gives a real reader error with its
  // position. The result must be an error here, since read.error() is used without a test.
  auto read = parse_extension_from_slice("{}");
  EXPECT_EQ(
      invalid(ExtensionPackageError::decode_plugin_json_from(read.error())),
      R"({"InvalidExtension":{"source":{"DecodePluginJson":{"source":"'missing field `id` at line 1 column 2'"}}}})");
  // The inner braces build the InvalidExtensionError: first the kind, then the sub-extension id.
  // Here the id is nullopt and shows as null, in the next case it is "s".
  EXPECT_EQ(
      invalid(package::InvalidPluginJson{
          {invalid::FieldsNotAllowed{{"settings"}, ExtensionType::kGroup}, std::nullopt}}),
      R"({"InvalidExtension":{"source":{"InvalidPluginJson":{"source":{"kind":{"FieldsNotAllowed":)"
      R"({"fields":["settings"],"ty":"group"}},"sub_extension_id":null}}}}})");
  EXPECT_EQ(invalid(package::InvalidPluginJson{
                {invalid::TypesNotAllowedForSubExtension{{ExtensionType::kView}}, "s"}}),
            R"({"InvalidExtension":{"source":{"InvalidPluginJson":{"source":{"kind":)"
            R"({"TypesNotAllowedForSubExtension":{"types":["view"]}},"sub_extension_id":"s"}}}}})");
}

// The text is escaped twice. The debug form puts quotes around the path, writes the inner quote as
// \" and byte 0xff as \x{ff}; the JSON writer then escapes those quotes and backslashes once more.
TEST(SerializeInstallError, NonUtf8PathIsWrittenAsItsDebugText) {
  EXPECT_EQ(json_of(install::InvalidExtension{package::NoFileName{"/tmp/a\"\xff"}}),
            R"({"InvalidExtension":{"source":{"NoFileName":{"path":"\"/tmp/a\\\"\\x{ff}\""}}}})");
}

TEST(CheckMinimumVersionJson, ResultsAndErrorForms) {
  // The parse result is dereferenced unchecked, so each text given to check must be valid JSON.
  auto check = [](std::string_view text) { return check_minimum_version_json(*json::parse(text)); };
  // Comparing the std::expected with a bool is true only if it holds that value. An error would
  // fail the false case below as well, and not pass for "too old".
  EXPECT_EQ(check("[]"), true);
  EXPECT_EQ(check("{}"), true);
  EXPECT_EQ(check(R"({"minimum_vimo_version":null})"), true);
  EXPECT_EQ(check(R"({"minimum_vimo_version":"0.10.0"})"), true);
  // One patch level above the version that still passes, so the two lines mark the boundary. They
  // depend on the program's own version.
  EXPECT_EQ(check(R"({"minimum_vimo_version":"0.10.1"})"), false);

  auto as_json = [&](std::string_view text) {
    auto r = check(text);
    EXPECT_FALSE(r.has_value());
    // Calling error() on a result that holds a value is undefined, so the lambda leaves early with
    // an empty text, and the comparison in the caller fails too.
    if (r) return std::string();
    return json_of(install::InvalidExtension{package::ParseMinimumVimoVersion{r.error()}});
  };
  EXPECT_EQ(
      as_json(R"({"minimum_vimo_version":10})"),
      R"({"InvalidExtension":{"source":{"ParseMinimumVimoVersion":{"source":"MismatchType"}}}})");
  // The part after the hyphen is reported as the build number, and "beta" is not a number.
  EXPECT_EQ(
      as_json(R"({"minimum_vimo_version":"0.10.0-beta"})"),
      R"({"InvalidExtension":{"source":{"ParseMinimumVimoVersion":{"source":{"ParsingVersionError":)"
      R"({"source":{"ParseBuildNumberError":{"build_number":"beta","source":"'invalid digit found in string'"}}}}}}}})");
  // "1.0" lacks the third number that semantic versioning requires. Only the start of the JSON is
  // compared, up to the opening quote of the cause, so the wording of that message is left open.
  std::string semver = as_json(R"({"minimum_vimo_version":"1.0"})");
  EXPECT_THAT(semver, ::testing::StartsWith(
                          R"({"InvalidExtension":{"source":{"ParseMinimumVimoVersion":{"source":)"
                          R"({"ParsingVersionError":{"source":{"SemVerParseError":{"source":"')"));
}

}  // namespace
}  // namespace vimo::extension
