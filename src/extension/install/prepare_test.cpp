// The manifests the two installers make from a plugin.json.
#include "src/extension/install/prepare.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/json/writer.h"
#include "src/extension/install/install_test_fixture.h"

namespace vimo::extension::install {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

std::vector<std::string> ids(const std::optional<std::vector<Extension>>& list) {
  std::vector<std::string> out;
  if (list) {
    for (const Extension& e : *list) out.push_back(e.id);
  }
  return out;
}

// A group: two commands without ids, a quicklink with one, a script without, a view with
// one; sub-extensions for other platforms among them.
constexpr std::string_view kGroup = R"({"id": "g", "name": "G", "developer": {"id": "acme"},
  "description": "", "icon": "i", "type": "group",
  "commands": [{"name": "c", "description": "", "icon": "i", "type": "command",
                "action": {"exec": "x", "args": []}},
               {"name": "c2", "description": "", "icon": "i", "type": "command",
                "action": {"exec": "x", "args": []}, "platforms": ["macos"]},
               {"name": "c3", "description": "", "icon": "i", "type": "command",
                "action": {"exec": "x", "args": []}}],
  "quicklinks": [{"id": "own", "name": "q", "description": "", "icon": "i", "type": "quicklink",
                  "quicklink": {"link": "https://x/{q}"}}],
  "scripts": [{"name": "s", "description": "", "icon": "i", "type": "script", "platforms": ["linux"]}],
  "views": [{"id": "v", "name": "v", "description": "", "icon": "i", "type": "view", "page": "index.html"}]})";

TEST(PrepareStoreManifest, NumbersMissingIdsFromZeroAndDropsOtherPlatforms) {
  auto manifest = prepare_store_manifest(kGroup);
  ASSERT_TRUE(manifest.has_value()) << error_json(manifest.error());
  EXPECT_EQ(manifest->developer, "acme");
  // c2 got id 1 before it was dropped for macOS.
  EXPECT_THAT(ids(manifest->commands), ElementsAre("0", "2"));
  EXPECT_THAT(ids(manifest->quicklinks), ElementsAre("own"));
  EXPECT_THAT(ids(manifest->scripts), ElementsAre("3"));
  EXPECT_THAT(ids(manifest->views), ElementsAre("v"));
}

TEST(PrepareLocalManifest, TakesTheFolderNameAndNumbersFromOne) {
  std::string text(kGroup);
  auto manifest = prepare_local_manifest(text, "my-ext");
  ASSERT_TRUE(manifest.has_value()) << error_json(manifest.error());
  EXPECT_EQ(manifest->id, "my-ext");
  EXPECT_EQ(manifest->developer, "__local__");
  EXPECT_THAT(ids(manifest->commands), ElementsAre("1", "3"));
  EXPECT_THAT(ids(manifest->quicklinks), ElementsAre("4"));  // its own id replaced
  EXPECT_THAT(ids(manifest->scripts), ElementsAre("5"));
}

TEST(PrepareStoreManifest, ReportsEachBrokenManifest) {
  auto by_developer = [](std::string_view developer) {
    std::string manifest = store_manifest("x");
    return manifest.replace(manifest.find("acme"), 4, developer);
  };
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {"[1]",
       R"({"InvalidExtension":{"source":{"DecodePluginJson":{"source":"'plugin.json should be an object'"}}}})"},
      {"{", "DecodePluginJson"},
      {R"({"id": "x"})", "missing field `developer`"},
      {R"({"developer": "acme"})", "missing field `id`"},
      {R"({"developer": {"id": 5}})", "field 'id' should be of type 'string'"},
      {R"({"minimum_vimo_version": 10})",
       R"({"InvalidExtension":{"source":{"ParseMinimumVimoVersion":{"source":"MismatchType"}}}})"},
      {R"({"minimum_vimo_version": "999.0.0"})", R"("IncompatibleVimoApp")"},
      {store_manifest("x", "X", R"(, "platforms": ["macos"])"),
       R"({"IncompatiblePlatform":{"current_platform":"linux","compatible_platforms":["macos"]}})"},
      {store_manifest("x", "X", R"(, "page": "p.html")"), "InvalidPluginJson"},
      {store_manifest("../x"), "must be plain folder names, [../x] is not"},
      {store_manifest(".staging:x"), "must be plain folder names"},
      // The reserved local developer and dot names, as developer or as id.
      {store_manifest(".staging-abc"), "or start with a dot, [.staging-abc] does"},
      {by_developer("__local__"), "[__local__] does"},
      {by_developer(".config"), "[.config] does"},
  };
  for (const Case& c : cases) {
    auto manifest = prepare_store_manifest(c.text);
    ASSERT_FALSE(manifest.has_value()) << c.text;
    EXPECT_THAT(error_json(manifest.error()), HasSubstr(c.error)) << c.text;
  }
}

}  // namespace
}  // namespace vimo::extension::install
