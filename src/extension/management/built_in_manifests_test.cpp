// The built-in manifests: first start, kept choices, repaired files, reading one back.
#include "src/extension/management/built_in_manifests.h"
#include "src/extension/management/manifest_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "src/extension/model/manifest_io.h"
#include "tests/support/temp_dir.h"

namespace vimo::extension::management {
namespace {

namespace fs = std::filesystem;

// Binary mode prevents line-ending translation, which the byte comparisons depend on. A file that
// cannot be opened reads as empty text, so it shows up as a mismatch with the template.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Creates the extension's folder too, so a test can plant a file before the first initialisation.
// The temporary stream closes at the end of the statement, so the text is written out before the
// code under test reads it.
void write(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

TEST(BuiltInManifests, FirstStartWritesEveryTemplateByteForByte) {
  vimo::testing::TempDir dir;
  // This subfolder does not exist yet, so the run also covers creating the parent folders.
  auto list = init_built_in_extensions(dir.path() / "built_in_extensions");
  ASSERT_TRUE(list.has_value()) << list.error();
  ASSERT_EQ(list->size(), 5u);
  std::vector<std::string> ids;
  for (const auto& t : built_in_templates()) {
    EXPECT_EQ(read(dir.path() / "built_in_extensions" / t.id / "plugin.json"), t.text);
    ids.emplace_back(t.id);
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"Applications", "Calculator", "AIOverview",
                                           "QuickAIAccess", "File Search"}));
  // File Search has no `enabled` in its template, so this checks the parser's default.
  EXPECT_TRUE((*list)[4].enabled);
  EXPECT_EQ((*list)[4].type, ExtensionType::kExtension);
  // A second run over the files it wrote changes nothing the user sees.
  auto again = init_built_in_extensions(dir.path() / "built_in_extensions");
  ASSERT_TRUE(again.has_value());
  // The second run takes the merge path and writes serialised manifests, so the comparison is
  // between decoded values and not file bytes.
  EXPECT_EQ(*again, *list);
}

TEST(BuiltInManifests, KeepsTheUsersChoicesAndRestoresTheRest) {
  vimo::testing::TempDir dir;
  const fs::path folder = dir.path();
  // Calculator is not a folder type, so enabled, alias and hotkey must survive, while the changed
  // name and icon must return to the template's values.
  write(folder / "Calculator" / "plugin.json",
        R"({"id": "Calculator", "name": "Renamed", "description": "", "icon": "x",
            "type": "calculator", "enabled": false, "alias": "calc", "hotkey": "Ctrl+K"})");
  // The type "extension" keeps only `enabled`; the alias is planted here to show that it is
  // dropped.
  write(folder / "File Search" / "plugin.json",
        R"({"id": "File Search", "name": "F", "description": "", "icon": "x",
            "type": "extension", "enabled": false, "alias": "fs"})");
  auto list = init_built_in_extensions(folder);
  ASSERT_TRUE(list.has_value()) << list.error();
  const Extension& calc = (*list)[1];
  EXPECT_FALSE(calc.enabled);
  EXPECT_EQ(calc.alias, "calc");
  EXPECT_EQ(calc.hotkey, "Ctrl+K");
  EXPECT_EQ(calc.name, "Calculator");
  EXPECT_EQ(calc.icon, "font_Calculator");
  const Extension& files = (*list)[4];
  EXPECT_FALSE(files.enabled);
  EXPECT_EQ(files.alias, std::nullopt);
  // What was returned is what was stored.
  for (std::string_view id : {"Calculator", "File Search"}) {
    // Decodes the file again, so a merge that was returned but not saved, or saved differently,
    // fails here.
    auto stored = parse_extension_from_slice(read(folder / id / "plugin.json"));
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(*stored, id == "Calculator" ? calc : files);
  }
}

TEST(BuiltInManifests, DamagedFilesBecomeTheTemplateAgain) {
  // One case each for broken JSON, bytes that are not UTF-8, and a text one byte over the size
  // limit. The explicit length 4 covers the two invalid bytes and the two braces.
  const std::string damaged[] = {"{not json", std::string("\xff\xfe{}", 4),
                                 std::string(kMaxManifestSize + 1, ' ')};
  for (const std::string& text : damaged) {
    // Each damaged text gets a fresh folder, so one repair cannot hide the failure of the next.
    vimo::testing::TempDir dir;
    write(dir.path() / "Applications" / "plugin.json", text);
    auto list = init_built_in_extensions(dir.path());
    ASSERT_TRUE(list.has_value()) << list.error();
    EXPECT_TRUE((*list)[0].enabled);
    // Byte equality shows that the raw template was written, not a serialised merge.
    EXPECT_EQ(read(dir.path() / "Applications" / "plugin.json"), built_in_templates()[0].text);
  }
}

TEST(BuiltInManifests, LoadsOneBackByThePartBeforeTheFirstDot) {
  vimo::testing::TempDir dir;
  // Loading reads stored files only, so they have to be written first.
  ASSERT_TRUE(init_built_in_extensions(dir.path()).has_value());
  auto calc = load_built_in_extension(dir.path(), "Calculator.sub");
  ASSERT_TRUE(calc.has_value()) << calc.error();
  EXPECT_EQ(calc->id, "Calculator");
  EXPECT_EQ(calc->icon, "font_Calculator");
  // "Missing.x" is cut to "Missing", which has no folder. The other two begin with a dot and are
  // cut to an empty name, so their message shows empty brackets.
  for (std::string_view id : {"Missing.x", "..", "../Calculator"}) {
    auto missing = load_built_in_extension(dir.path(), id);
    ASSERT_FALSE(missing.has_value()) << id;
    EXPECT_EQ(missing.error(), "the [plugin.json] file for extension [" +
                                   std::string(id.substr(0, id.find('.'))) +
                                   "] is missing or broken");
  }
}

}  // namespace
}  // namespace vimo::extension::management
