// Reading manifests: shapes, defaults, every error text, minimum versions, and the nested
// records (permission, settings, window settings, quicklink, command action).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "lib/json/reader.h"
#include "src/common/extension/json_forms.h"
#include "src/extension/model/manifest_io.h"
#include "tests/support/result_matchers.h"

namespace vimo::extension {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using vimo::testing::IsOk;

// The five required members without the outer braces, so that manifest() can append more members
// to them.
constexpr std::string_view kBase =
    R"("id": "a", "name": "n", "description": "d", "icon": "i", "type": "command")";

// Adds `extra` as raw JSON members after the base ones. The comma is written only when there is
// something to add, since a trailing comma would not parse. A key that kBase already holds ends up
// in the text twice, which some tests rely on.
std::string manifest(std::string_view extra) {
  std::string out = "{" + std::string(kBase);
  if (!extra.empty()) out += ", " + std::string(extra);
  return out + "}";
}

// Takes the two-stage route, text to generic value to record, so that a test can compare it with
// the direct text reader. By the second stage the text is gone, so errors found there carry no
// position.
json::Result<Extension> from_value_text(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return std::unexpected(value.error());
  return deserialize_extension_from_value(*value);
}

// The enabled flag is checked by itself because `expected` starts from the same defaults:
// comparing the whole records would pass whichever value the default had.
TEST(ReadManifest, MinimalRecordTakesDefaults) {
  auto e = parse_extension_from_slice(manifest(""));
  ASSERT_THAT(e, IsOk());
  EXPECT_EQ(e->id, "a");
  EXPECT_EQ(e->type, ExtensionType::kCommand);
  EXPECT_TRUE(e->enabled);
  Extension expected;
  expected.id = "a";
  expected.name = "n";
  expected.description = "d";
  expected.icon = "i";
  expected.type = ExtensionType::kCommand;
  EXPECT_EQ(*e, expected);
}

// Tells an absent optional from an empty one: null leaves `commands` unset, while [] gives
// `scripts` a list of size 0. The screenshots and version members accept any JSON value, here 5
// and false, and keep it unchanged. An empty object sets the nested record with its defaults.
TEST(ReadManifest, NullIsUnsetAndEmptyIsSet) {
  auto e = parse_extension_from_slice(manifest(
      R"("commands": null, "scripts": [], "platforms": [], "url": null, "screenshots": 5,
         "version": false, "developer": null, "permission": {}, "settings": {}, "ui": {})"));
  ASSERT_THAT(e, IsOk());
  EXPECT_FALSE(e->commands);
  ASSERT_TRUE(e->scripts);
  EXPECT_TRUE(e->scripts->empty());
  ASSERT_TRUE(e->platforms);
  EXPECT_TRUE(e->platforms->empty());
  EXPECT_FALSE(e->url);
  EXPECT_EQ(e->screenshots, json::Value(5));
  EXPECT_EQ(e->version, json::Value(false));
  EXPECT_EQ(e->permission, ExtensionPermission{});
  EXPECT_EQ(e->settings, ExtensionSettings{});
  EXPECT_EQ(e->ui, ViewExtensionUISettings{});
}

// Repeated platforms collapse, so four array entries give a set of three. An enumeration value may
// also be written as an object with the name as its single key and null as its value, as in
// {"linux": null}.
TEST(ReadManifest, SetsOfPlatformsAndEnumerationForms) {
  auto e = parse_extension_from_slice(
      manifest(R"("platforms": ["windows", "windows", {"linux": null}, "macos"])"));
  ASSERT_THAT(e, IsOk());
  EXPECT_EQ(*e->platforms, (Platforms{Platform::kWindows, Platform::kLinux, Platform::kMacos}));
  auto typed =
      from_value_text(R"({"id":"a","name":"n","description":"d","icon":"i","type":{"view":null}})");
  ASSERT_THAT(typed, IsOk());
  EXPECT_EQ(typed->type, ExtensionType::kView);
}

// Keys are matched with their case, so "ID" is unknown here and is kept next to "future", while
// the record's id still comes from kBase. Nested content is kept whole, including the inner null.
TEST(ReadManifest, UnknownKeysAreSkippedAndKept) {
  auto e = parse_extension_from_slice(manifest(R"("ID": "x", "future": {"a": [1, {"b": null}]})"));
  ASSERT_THAT(e, IsOk());
  EXPECT_EQ(json::to_compact(json::Value(e->unknown_members)),
            R"({"ID":"x","future":{"a":[1,{"b":null}]}})");
}

// kBase already holds "name", so this text has the key twice. The direct reader sees both and
// refuses the second; json::parse keeps one entry per key, the later one, so the value route
// succeeds with "second".
TEST(ReadManifest, RepeatedKeyFailsInTextButNotInAParsedValue) {
  std::string text = manifest(R"("name": "second")");
  // The column is matched loosely, so that editing kBase does not break the test.
  EXPECT_THAT(parse_extension_from_slice(text),
              vimo::testing::IsErrorWithText(
                  MatchesRegex("duplicate field `name` at line 1 column [0-9]+")));
  auto e = from_value_text(text);
  ASSERT_THAT(e, IsOk());
  EXPECT_EQ(e->name, "second");
}

// Elements stand for fields in record order, with null for unset ones. Counting from 0, the type
// is at 6, the enabled flag at 15, the page at 17, the ui array at 18 and the minimum version at
// 20. Both routes must give equal records.
TEST(ReadManifest, PositionalFormOf24Elements) {
  std::string array =
      R"(["a", "n", null, null, "d", "i", "view", null, null, null, null, null, null, null, null,
          false, null, "p.html", [true, false, true, 10, null], null, "0.10.0", null, null, null])";
  auto from_text = parse_extension_from_slice(array);
  ASSERT_THAT(from_text, IsOk());
  EXPECT_FALSE(from_text->enabled);
  EXPECT_EQ(from_text->page, "p.html");
  // The ui array [true, false, true, 10, null] sets search_bar, filter_bar, footer, width and
  // height in that order. Only the values that differ from the defaults are set here, and the two
  // elements missing at the end also take their defaults.
  ViewExtensionUISettings ui;
  ui.filter_bar = false;
  ui.width = 10;
  EXPECT_EQ(from_text->ui, ui);
  EXPECT_EQ(from_value_text(array), from_text);
}

// The first input fails on purpose: kBase supplies a type and the added text gives another. That
// is why the second input is written out in full instead of going through manifest().
TEST(ReadManifest, SubExtensionsAreReadLikeMainExtensions) {
  auto e = parse_extension_from_slice(manifest(
      R"("type": "group", "commands": [{"id": "c", "name": "C", "description": "", "icon": "",
         "type": "command", "action": {"exec": "ls"},
         "views": [{"id": "deep", "name": "", "description": "", "icon": "", "type": "view",
                    "page": "x"}]}])"));
  // "type" was given twice.
  EXPECT_THAT(e, vimo::testing::IsErrorWithText(HasSubstr("duplicate field `type`")));

  // Two levels of nesting, a view inside a command inside a group, show that the same reader runs
  // at each level.
  auto nested = parse_extension_from_slice(
      R"({"id": "a", "name": "n", "description": "d", "icon": "i", "type": "group",
          "commands": [{"id": "c", "name": "C", "description": "", "icon": "", "type": "command",
                        "action": {"exec": "ls"},
                        "views": [{"id": "deep", "name": "", "description": "", "icon": "",
                                   "type": "view", "page": "x"}]}]})");
  ASSERT_THAT(nested, IsOk());
  const Extension& c = nested->commands->at(0);
  // Leaving out "args" gives an unset list, not an empty one.
  EXPECT_EQ(c.action, (CommandAction{"ls", std::nullopt}));
  EXPECT_EQ(c.views->at(0).page, "x");
}

// One failing input with the message expected from each route. The routes differ where the text
// reader can quote the exact number, as in "integer `5`", while the value reader only says
// "number".
struct ReadErrorCase {
  std::string label;
  std::string text;              // a whole manifest
  std::string error;             // the message without position, from text
  std::string value_error = "";  // from a parsed value, when it differs ("" = same)
};

// GoogleTest finds this overload through the namespace of the type, so it must stay beside
// ReadErrorCase. Printing only the label keeps whole manifests out of the failure output.
void PrintTo(const ReadErrorCase& c, std::ostream* os) { *os << c.label; }

// The fixture holds nothing; TEST_P needs a class that fixes the parameter type.
class ReadManifestError : public ::testing::TestWithParam<ReadErrorCase> {};

// Runs each input through both routes. For text, the message is compared without its position, and
// the full string must then end in a line and column.
TEST_P(ReadManifestError, FailsWithTheReadersMessage) {
  const ReadErrorCase& c = GetParam();
  auto text = parse_extension_from_slice(c.text);
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error().message(), c.error);
  EXPECT_THAT(text.error().to_string(), MatchesRegex(".* at line [0-9]+ column [0-9]+"));

  auto value = from_value_text(c.text);
  ASSERT_FALSE(value.has_value());
  // Compares the full string, not just the message, which also proves that errors from a parsed
  // value have no position added.
  EXPECT_EQ(value.error().to_string(), c.value_error.empty() ? c.error : c.value_error);
}

// Builds a manifest with one command that lacks an icon, so sub("") fails on the nested record
// while the outer one is complete. Extra members go inside the command, again with a comma only
// when there are some.
std::string sub(std::string_view extra) {
  return manifest(R"("commands": [{"id": "c", "name": "C", "description": "", "type": "command")" +
                  std::string(extra.empty() ? "" : ", ") + std::string(extra) + "}]");
}

// The array lengths in these messages need care. An empty ui array reports 3, not 0, because its
// first three elements may be left out and the element at index 3 is the first that must be
// present; with four elements the next required one is at index 4, so the message says 4. Five are
// enough. An overlong array differs by route: four permission elements are "trailing characters"
// in text but a length error in a value. The width 4294967296 is one more than a u32 can hold.
INSTANTIATE_TEST_SUITE_P(
    Manifests, ReadManifestError,
    ::testing::Values(
        ReadErrorCase{"MissingId",
                      R"({"name": "n", "description": "d", "icon": "i", "type": "view"})",
                      "missing field `id`"},
        ReadErrorCase{"OnlyFirstMissingReported",
                      R"({"description": "d", "icon": "i", "type": "view"})", "missing field `id`"},
        ReadErrorCase{
            "IdInCapitals",
            R"({"ID": "a", "name": "n", "description": "d", "icon": "i", "type": "view"})",
            "missing field `id`"},
        ReadErrorCase{"EnabledNull", manifest(R"("enabled": null)"),
                      "invalid type: null, expected a boolean"},
        ReadErrorCase{"IdNull", R"({"id": null})", "invalid type: null, expected a string"},
        ReadErrorCase{"TypeDisplayText",
                      R"({"id":"a","name":"n","description":"d","icon":"i","type":"Command"})",
                      "unknown variant `Command`, expected one of `group`, `extension`, `command`, "
                      "`application`, `script`, `quicklink`, `setting`, `calculator`, "
                      "`ai_extension`, `view`, `unknown`"},
        ReadErrorCase{"TypeWithValue",
                      R"({"id":"a","name":"n","description":"d","icon":"i","type":{"view":1}})",
                      "invalid type: integer `1`, expected unit",
                      "invalid type: number, expected unit"},
        ReadErrorCase{
            "TypeTwoKeys",
            R"({"id":"a","name":"n","description":"d","icon":"i","type":{"view":null,"group":null}})",
            "expected value", "invalid value: map, expected map with a single key"},
        ReadErrorCase{"SubExtensionMissingIcon", sub(""), "missing field `icon`"},
        ReadErrorCase{"NotAnObject", "5", "invalid type: integer `5`, expected struct Extension",
                      "invalid type: number, expected struct Extension"},
        ReadErrorCase{
            "ShortArray",
            R"(["a","n",null,null,"d","i","view",null,null,null,null,null,null,null,null,true,null,null,null,null,null,null,null])",
            "invalid length 23, expected struct Extension with 24 elements"},
        ReadErrorCase{"PlatformsString", manifest(R"("platforms": "windows")"),
                      "invalid type: string \"windows\", expected a sequence"},
        ReadErrorCase{"PlatformCapital", manifest(R"("platforms": ["Windows"])"),
                      "unknown variant `Windows`, expected one of `macos`, `linux`, `windows`"},
        ReadErrorCase{"UnmatchedBrace", manifest(R"("quicklink": {"link": "{q"})"),
                      "Unmatched opening brace at position 0"},
        ReadErrorCase{"LinkObject", manifest(R"("quicklink": {"link": {"components": []}})"),
                      "invalid type: map, expected a string"},
        ReadErrorCase{"QuicklinkWithoutLink", manifest(R"("quicklink": {"open_with": "x"})"),
                      "missing field `link`"},
        ReadErrorCase{"ActionWithoutExec", manifest(R"("action": {"args": []})"),
                      "missing field `exec`"},
        ReadErrorCase{"ActionArrayTooShort", manifest(R"("action": ["ls"])"),
                      "invalid length 1, expected struct CommandAction with 2 elements"},
        ReadErrorCase{"VersionNotSemver", manifest(R"("minimum_vimo_version": "1.0")"),
                      "'SemVer::Version::parse() failed', caused by: ['unexpected end of input "
                      "while parsing version number']"},
        ReadErrorCase{
            "VersionBeta", manifest(R"("minimum_vimo_version": "0.10.0-beta")"),
            "'failed to parse build number 'beta'', caused by: ['invalid digit found in string']"},
        ReadErrorCase{"VersionEmptySnapshot",
                      manifest(R"("minimum_vimo_version": "0.10.0-SNAPSHOT-")"),
                      "'failed to parse build number ''', caused by: ['cannot parse integer from "
                      "empty string']"},
        ReadErrorCase{"VersionBareSnapshot",
                      manifest(R"("minimum_vimo_version": "0.10.0-SNAPSHOT")"),
                      "'failed to parse build number 'SNAPSHOT'', caused by: ['invalid digit found "
                      "in string']"},
        ReadErrorCase{"VersionHuge",
                      manifest(R"("minimum_vimo_version": "0.10.0-99999999999999999999")"),
                      "'failed to parse build number '99999999999999999999'', caused by: ['number "
                      "too large to fit in target type']"},
        ReadErrorCase{"VersionNumber", manifest(R"("minimum_vimo_version": 10)"),
                      "invalid type: integer `10`, expected a string",
                      "invalid type: number, expected a string"},
        ReadErrorCase{"PermissionTwoNulls", manifest(R"("permission": [null, null])"),
                      "invalid length 2, expected struct ExtensionPermission with 3 elements"},
        ReadErrorCase{"PermissionFourNulls", manifest(R"("permission": [null, null, null, null])"),
                      "trailing characters", "invalid length 4, expected fewer elements in array"},
        ReadErrorCase{"AccessCapital",
                      manifest(R"("permission": {"fs": [{"path": "/", "access": ["Read"]}]})"),
                      "unknown variant `Read`, expected `read` or `write`"},
        ReadErrorCase{"AccessString",
                      manifest(R"("permission": {"fs": [{"path": "/", "access": "read"}]})"),
                      "invalid type: string \"read\", expected a sequence"},
        ReadErrorCase{
            "FsEntryShort", manifest(R"("permission": {"fs": [["/"]]})"),
            "invalid length 1, expected struct ExtensionFileSystemPermission with 2 elements"},
        ReadErrorCase{"FsEntryEmpty", manifest(R"("permission": {"fs": [{}]})"),
                      "missing field `path`"},
        ReadErrorCase{"PermissionNull", manifest(R"("permission": 3)"),
                      "invalid type: integer `3`, expected struct ExtensionPermission",
                      "invalid type: number, expected struct ExtensionPermission"},
        ReadErrorCase{"SettingsEmptyArray", manifest(R"("settings": [])"),
                      "invalid length 0, expected struct ExtensionSettings with 1 element"},
        ReadErrorCase{"WidthString", manifest(R"("ui": {"width": "800"})"),
                      "invalid type: string \"800\", expected u32"},
        ReadErrorCase{"WidthNegative", manifest(R"("ui": {"width": -1})"),
                      "invalid value: integer `-1`, expected u32", "invalid number"},
        ReadErrorCase{"WidthFraction", manifest(R"("ui": {"width": 1.5})"),
                      "invalid type: floating point `1.5`, expected u32", "invalid number"},
        ReadErrorCase{"WidthExponent", manifest(R"("ui": {"height": 8e2})"),
                      "invalid type: floating point `800.0`, expected u32", "invalid number"},
        ReadErrorCase{"WidthTooLarge", manifest(R"("ui": {"width": 4294967296})"),
                      "invalid value: integer `4294967296`, expected u32", "invalid number"},
        ReadErrorCase{"SearchBarNull", manifest(R"("ui": {"search_bar": null})"),
                      "invalid type: null, expected a boolean"},
        ReadErrorCase{"UiFourElements", manifest(R"("ui": [true, true, true, 1])"),
                      "invalid length 4, expected struct ViewExtensionUISettings with 7 elements"},
        ReadErrorCase{"UiEmptyArray", manifest(R"("ui": [])"),
                      "invalid length 3, expected struct ViewExtensionUISettings with 7 elements"}),
    [](const ::testing::TestParamInfo<ReadErrorCase>& info) { return info.param.label; });

// A key counts as seen once it appears, whatever its value. If the reader judged by whether the
// field was set, the null would hide the repetition.
TEST(ReadManifest, DuplicateNestedKeyFailsEvenAfterNull) {
  EXPECT_THAT(parse_extension_from_slice(manifest(R"("permission": {"fs": null, "fs": []})")),
              vimo::testing::IsErrorWithText(HasSubstr("duplicate field `fs`")));
}

// Mixes array and object forms inside one manifest. The first fs entry is an array and the second
// an object with an undeclared key "x", which is skipped like "extra" one level up.
TEST(ReadManifest, NestedRecordsInAllForms) {
  auto e = parse_extension_from_slice(manifest(
      R"("permission": {"fs": [["/a", []], {"path": "", "access": ["write", "read"], "x": 1}],
                        "http": [["h"]], "api": [""], "extra": {}},
         "settings": [null], "ui": [false, true, false, 4294967295, null, true],
         "action": ["ls", null], "quicklink": ["{q}", "firefox"])"));
  ASSERT_THAT(e, IsOk());
  // The access list ["write", "read"] is expected as 3 and an empty list as the default. The empty
  // path and the empty api string are accepted as they are.
  ExtensionPermission expected{std::vector<ExtensionFileSystemPermission>{{"/a", {}}, {"", {3}}},
                               std::vector<ExtensionHttpPermission>{{"h"}},
                               std::vector<std::string>{""}};
  EXPECT_EQ(e->permission, expected);
  // An array holding one null equals the default settings, whereas an empty array is an error in
  // the table above.
  EXPECT_EQ(e->settings, ExtensionSettings{});
  // Six of the seven elements are given. The second is true, the default for filter_bar, so it is
  // not set here. The width 4294967295 is the largest u32 and must pass, just below the value that
  // the error table refuses.
  ViewExtensionUISettings ui;
  ui.search_bar = false;
  ui.footer = false;
  ui.width = 4294967295u;
  ui.resizable = true;
  EXPECT_EQ(e->ui, ui);
  EXPECT_EQ(e->action, (CommandAction{"ls", std::nullopt}));
  EXPECT_EQ(e->quicklink->open_with, "firefox");
  // The template "{q}" is a single placeholder with no text around it, hence one component.
  EXPECT_EQ(e->quicklink->link.components.size(), 1u);
}

// The bundle id follows the same reading rules as a manifest: unknown keys are skipped, null or
// absence leaves an optional part unset, and the array form is accepted. Only extension_id is
// required.
TEST(ExtensionBundleId, ReadsAndWrites) {
  using BundleId = ExtensionBundleId;
  EXPECT_EQ(json::from_text<BundleId>(R"({"extension_id": "e", "x": [1]})"),
            (BundleId{std::nullopt, "e", std::nullopt}));
  EXPECT_EQ(json::from_text<BundleId>(
                R"({"developer": null, "extension_id": "e", "sub_extension_id": "s"})"),
            (BundleId{std::nullopt, "e", "s"}));
  EXPECT_EQ(json::from_value<BundleId>(*json::parse(R"(["d", "e", null])")),
            (BundleId{"d", "e", std::nullopt}));
  EXPECT_THAT(json::from_value<BundleId>(*json::parse(R"({"developer": "d"})")),
              vimo::testing::IsErrorWithText(std::string("missing field `extension_id`")));
  // Writing names all three keys and gives null for the unset ones, so the output has more keys
  // than the shortest input that reads as the same id.
  EXPECT_EQ(json::to_text(BundleId{std::nullopt, "e", std::nullopt}),
            R"({"developer":null,"extension_id":"e","sub_extension_id":null})");
  ExtensionBundleId owned{"d", "e", std::nullopt};
  ExtensionBundleIdBorrowed borrowed(owned);
  EXPECT_EQ(borrowed.to_owned(), owned);
  // An absent part is shown as "-", so the text still has three parts between its slashes.
  EXPECT_EQ(borrowed.to_string(), "d/e/-");
}

// An unset minimum stands for a manifest without the key, which must count as compatible.
struct CompatCase {
  std::optional<std::string> minimum;
  bool compatible;
};

// The rows bracket the program's version: 0.10.0 is accepted and 0.10.1 refused. Raising the
// program's version to 0.10.1 or beyond therefore needs new rows. A build suffix on an equal
// version, even -9999, does not make the minimum too high.
TEST(IsCompatible, ComparesWithTheProgramsVersion) {
  const CompatCase cases[] = {
      {std::nullopt, true},  {"0.9.9", true},         {"0.10.0", true},
      {"0.10.0-9999", true}, {"0.10.0+build7", true}, {"0.10.0-SNAPSHOT-1", true},
      {"0.10.1", false},     {"1.0.0", false},
  };
  for (const CompatCase& c : cases) {
    // For "0.9.9" this builds `"minimum_vimo_version": "0.9.9"`; for an unset minimum it stays
    // empty and manifest() adds nothing.
    std::string extra =
        c.minimum ? R"("minimum_vimo_version": ")" + *c.minimum + "\"" : std::string();
    auto e = parse_extension_from_slice(manifest(extra));
    ASSERT_THAT(e, IsOk()) << extra;
    EXPECT_EQ(is_compatible(*e), c.compatible) << extra;
  }
}

// Keeps the two names of a type apart: the display text "AI Extension" is for people, and the JSON
// name "ai_extension" is what the readers accept.
TEST(ExtensionType, NamesAndPlainTextReader) {
  EXPECT_EQ(display_text(ExtensionType::kAiExtension), "AI Extension");
  EXPECT_EQ(json_name(ExtensionType::kAiExtension), "ai_extension");
  EXPECT_EQ(display_text(Platform::kWindows), "windows");
  EXPECT_EQ(display_text(Platform::kMacos), "macOS");
  EXPECT_EQ(deserialize_extension_type("quicklink"), ExtensionType::kQuicklink);
  EXPECT_EQ(deserialize_extension_type("unknown"), ExtensionType::kUnknown);
  // The plain-text reader needs the exact JSON name. It neither folds case nor trims spaces, and
  // it answers a mismatch with an empty optional instead of an error message.
  EXPECT_EQ(deserialize_extension_type("Quicklink"), std::nullopt);
  EXPECT_EQ(deserialize_extension_type(" quicklink"), std::nullopt);
  // The command argument form of list_extensions' type filter.
  EXPECT_THAT(json::from_value<ExtensionType>(json::Value("Group")),
              vimo::testing::IsErrorWithText(HasSubstr("unknown variant `Group`")));
  // A number can be neither of the two accepted forms, a name or an object with a single key, so
  // the message lists both.
  EXPECT_THAT(
      json::from_value<ExtensionType>(json::Value(1)),
      vimo::testing::IsErrorWithText(std::string("invalid type: number, expected string or map")));
}

}  // namespace
}  // namespace vimo::extension
