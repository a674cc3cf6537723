// Loading installed extensions from a fixture folder of good, damaged and hostile ones.
#include "src/extension/management/installed.h"
#include "src/extension/management/manifest_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "tests/support/temp_dir.h"

namespace vimo::extension::management {
namespace {

namespace fs = std::filesystem;

// Creates missing parent folders, so a test can name a deep path directly. Binary mode writes the
// bytes exactly as given.
void write(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Builds a manifest that is valid as it stands. `extra` is inserted before the closing brace and
// so must begin with a comma; it may also repeat a key, as the "escape" case does to replace the
// icon.
std::string command(std::string_view id, std::string_view extra = "") {
  return R"({"id": ")" + std::string(id) +
         R"(", "name": "N", "developer": "dev", "description": "", "icon": "icon.png",
            "type": "command", "action": {"exec": "x", "args": []})" +
         std::string(extra) + "}";
}

// Builds one tree holding a case for each check, loads it once, then compares both results: the
// extensions that came through, by id, and the reasons for the others, by folder.
TEST(LoadInstalledExtensions, GoodOnesLoadAndEveryOtherIsSkippedWithItsReason) {
  vimo::testing::TempDir tmp;
  const fs::path root = tmp.path() / "third_party_extensions";
  const fs::path dev = root / "dev";
  // The target of the links below is a valid manifest outside the root, so those cases fail
  // because of the link and not because of what it leads to.
  write(tmp.path() / "outside" / "plugin.json", command("linked"));
  write(dev / "good" / "plugin.json", command("good"));
  write(dev / "good" / "assets" / "icon.png", "png");
  write(dev / "nomanifest" / "readme", "");
  write(dev / "badjson" / "plugin.json", "{");
  write(dev / "nodecode" / "plugin.json", R"({"id": "nodecode"})");
  write(dev / "mismatch" / "plugin.json", command("other"));
  write(dev / "invalid" / "plugin.json", command("invalid", R"(, "ui": {})"));
  write(dev / "mac" / "plugin.json", command("mac", R"(, "platforms": ["macos"])"));
  write(dev / "noplatform" / "plugin.json", command("noplatform", R"(, "platforms": [])"));
  write(dev / "escape" / "plugin.json", command("escape", R"(, "icon": "../../../outside/plugin.json")"));
  // The value alone is already kMaxManifestSize bytes long, so the rest of the manifest pushes the
  // file over the limit.
  write(dev / "huge" / "plugin.json", command("huge", ", \"x\": \"" + std::string(kMaxManifestSize, 'a') + "\""));
  write(dev / "number" / "plugin.json", command("number", R"(, "minimum_vimo_version": 3)"));
  write(dev / "badversion" / "plugin.json", command("badversion", R"(, "minimum_vimo_version": "x.y")"));
  // A null version counts as none, so this one must load as a normal, enabled extension.
  write(dev / "nullversion" / "plugin.json", command("nullversion", R"(, "minimum_vimo_version": null)"));
  // Lacks a developer, has an unknown type and an id unlike its folder, and would be refused by
  // the normal path. The high version turns it into a stub instead.
  write(dev / "newer" / "plugin.json",
        R"({"id": "elsewhere", "name": "New", "icon": "icon.png", "type": "brand-new", "description": "d", "minimum_vimo_version": "999.0.0"})");
  write(dev / "newer" / "assets" / "icon.png", "png");
  write(dev / "plainfile", "");
  // These two bytes never occur in UTF-8. It is also a plain file, so the expected reason shows
  // that the name is checked before the folder kind.
  write(dev / std::string("\xff\xfe"), "");
  fs::create_directories(dev / "linkedmanifest");
  // Here the folder is real and only its manifest is a link; the next line links the folder
  // itself. The two are caught by different checks.
  fs::create_symlink(tmp.path() / "outside" / "plugin.json", dev / "linkedmanifest" / "plugin.json");
  fs::create_symlink(tmp.path() / "outside", dev / "linked");
  write(dev / "assetlink" / "plugin.json", command("assetlink"));
  fs::create_directories(dev / "assetlink" / "assets");
  fs::create_symlink(tmp.path() / "outside" / "plugin.json", dev / "assetlink" / "assets" / "icon.png");
  // Three steps up from dev/pageescape lead to the temporary folder, where "outside" lies, so the
  // page names a file that exists but is out of bounds.
  write(dev / "pageescape" / "plugin.json",
        R"({"id": "pageescape", "name": "N", "developer": "dev", "description": "", "icon": "i",
            "type": "view", "page": "../../../outside/plugin.json"})");
  // The byte \xc3 opens a two-byte sequence that is never finished. The good manifest below it
  // must not be reached, since the developer folder is refused first.
  write(root / std::string("dev\xc3") / "good" / "plugin.json", command("good"));
  fs::create_symlink(tmp.path() / "outside", root / "devlink");
  write(root / "dev2" / "good" / "plugin.json", command("good"));
  write(root / "loose-file", "");

  auto loaded = load_installed_extensions(root);
  ASSERT_TRUE(loaded.has_value()) << loaded.error();

  std::map<std::string, const Extension*> by_id;
  // The pointers stay valid because `loaded` is not changed afterwards. Three ids are expected:
  // "good", "nullversion" and the stub "elsewhere".
  for (const Extension& e : loaded->extensions) by_id[e.id] = &e;
  ASSERT_EQ(by_id.size(), 3u);
  EXPECT_EQ(by_id.at("good")->icon, (dev / "good" / "assets" / "icon.png").string());
  EXPECT_TRUE(by_id.at("nullversion")->enabled);
  const Extension& stub = *by_id.at("elsewhere");
  EXPECT_FALSE(stub.enabled);
  // Taken from the folder name, as the manifest names no developer.
  EXPECT_EQ(stub.developer, "dev");
  EXPECT_EQ(stub.type, ExtensionType::kUnknown);
  // The manifest says "d", but a stub does not carry the description over.
  EXPECT_EQ(stub.description, "");
  EXPECT_EQ(stub.icon, (dev / "newer" / "assets" / "icon.png").string());
  ASSERT_TRUE(stub.minimum_vimo_version.has_value());

  std::map<std::string, std::string> reasons;
  for (const SkippedExtension& s : loaded->skipped) {
    // Keyed by parent and own name, because the same folder name, such as "good", occurs under
    // more than one developer.
    reasons[s.path.parent_path().filename().string() + "/" + s.path.filename().string()] = s.reason;
  }
  // Only a distinctive part of each reason is given, since full messages contain the temporary
  // path.
  const std::map<std::string, std::string> expected = {
      {"dev/nomanifest", "should be a JSON file, but it is not"},
      {"dev/linkedmanifest", "should be a JSON file, but it is not"},
      {"dev/badjson", "is not a JSON, error: '"},
      {"dev/nodecode", "as a [struct Extension], error: 'missing field `name`"},
      {"dev/mismatch", "has an ID that is not same as the [other]"},
      {"dev/invalid", R"(fields '["ui"]' are not allowed for extensions of type 'Command')"},
      {"dev/mac", "is not compatible with current platform"},
      {"dev/noplatform", "is not compatible with current platform"},
      {"dev/escape", "icon [../../../outside/plugin.json] leaves the extension's folder"},
      {"dev/assetlink", "icon [icon.png] leaves the extension's folder"},
      {"dev/huge", "cannot be read: larger than"},
      {"dev/number", "field [minimum_vimo_version] is not a string"},
      {"dev/badversion", "field [minimum_vimo_version] has invalid version: "},
      {"dev/plainfile", "a valid extension should be a directory, but it is not"},
      {"dev/linked", "a valid extension should be a directory, but it is not"},
      {"dev/\xff\xfe", "the folder name is not UTF-8"},
      {"dev/pageescape", "page [../../../outside/plugin.json] leaves the extension's folder"},
      {"third_party_extensions/dev\xc3", "is not named in UTF-8"},
      {"third_party_extensions/devlink", "should be a directory, but it is not"},
      {"dev2/good", R"(same bundle ID [ID good, developer Some("dev")] already exists)"},
      {"third_party_extensions/loose-file", "should be a directory, but it is not"},
  };
  // Catches a folder skipped unexpectedly; the loop below catches one that was not skipped or was
  // skipped for another reason.
  EXPECT_EQ(reasons.size(), expected.size());
  for (const auto& [where, text] : expected) {
    auto found = reasons.find(where);
    if (found == reasons.end()) {
      // Records the failure and goes on, so one run reports each missing case and the end iterator
      // is not dereferenced.
      ADD_FAILURE() << "not skipped: " << where;
      continue;
    }
    EXPECT_NE(found->second.find(text), std::string::npos) << where << ": " << found->second;
  }
}

TEST(LoadInstalledExtensions, CreatesAMissingFolder) {
  vimo::testing::TempDir tmp;
  // Two levels are missing, "a" and the folder in it, so creating only the last one would not be
  // enough.
  auto loaded = load_installed_extensions(tmp.path() / "a" / "third_party_extensions");
  ASSERT_TRUE(loaded.has_value());
  EXPECT_TRUE(loaded->extensions.empty());
  EXPECT_TRUE(fs::is_directory(tmp.path() / "a" / "third_party_extensions"));
}

}  // namespace
}  // namespace vimo::extension::management
