// Manifest validation rules and their texts; asset paths resolved inside the extension's
// folder and never outside it.
#include "src/extension/management/validation.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "src/extension/model/manifest_io.h"
#include "tests/support/temp_dir.h"

namespace vimo::extension::management {
namespace {

namespace fs = std::filesystem;

// A failed parse is recorded without ending the test, and an empty extension is returned so that
// the caller can go on.
Extension parse(std::string_view text) {
  auto e = parse_extension_from_slice(text);
  EXPECT_TRUE(e.has_value()) << text;
  return e.value_or(Extension{});
}

// Ends with a comma, so the text appended to it must hold at least one more field. The main
// manifest's id is therefore "x" in each case.
constexpr std::string_view kHead = R"("id": "x", "name": "n", "description": "", "icon": "i", )";

std::string manifest(std::string_view rest) { return "{" + std::string(kHead) + std::string(rest) + "}"; }

struct Case {
  std::string body;
  std::string error;  // empty: valid
};

TEST(ValidateExtension, RulesAndTheirTexts) {
  // All three snippets use the id "c", so placing the command and the script in different lists of
  // one group produces the duplicate.
  const std::string cmd = R"({"id": "c", "name": "n", "description": "", "icon": "i", "type": "command", "action": {"exec": "a", "args": []}})";
  const std::string cmd_no_action = R"({"id": "c", "name": "n", "description": "", "icon": "i", "type": "command"})";
  const std::string script = R"({"id": "c", "name": "n", "description": "", "icon": "i", "type": "script"})";
  // Some rows pin down less obvious rules. The first group has an alias and a hotkey, yet only the
  // alias is reported. The empty "views" array is refused on a command because presence counts,
  // and the error names all four lists. A sub-extension with the main id "x" is valid. A main
  // extension with one platform limits its sub-extensions, while the row with all three platforms
  // passes without comparison.
  const Case cases[] = {
      {R"("type": "group", "alias": "a", "hotkey": "h")",
       R"(fields '["alias"]' are not allowed for extensions of type 'Group')"},
      {R"("type": "extension", "hotkey": "h")",
       R"(fields '["hotkey"]' are not allowed for extensions of type 'Extension')"},
      {R"("type": "command", "action": {"exec": "a", "args": []}, "views": [])",
       R"(fields '["commands", "scripts", "quicklinks", "views"]' are not allowed for extensions of type 'Command')"},
      {R"("type": "script", "settings": {})",
       R"(fields '["settings"]' are not allowed for extensions of type 'Script')"},
      {R"("type": "command", "action": {"exec": "a", "args": []}, "settings": {})", ""},
      {R"("type": "view", "page": "p.html", "ui": {})", ""},
      {R"("type": "command", "action": {"exec": "a", "args": []}, "ui": {})",
       R"(fields '["ui"]' are not allowed for extensions of type 'Command')"},
      {R"("type": "view")", "an extensions of type 'View' should have field 'page' set"},
      {R"("type": "script", "page": "p")",
       R"(fields '["page"]' are not allowed for extensions of type 'Script')"},
      {R"("type": "group", "commands": [)" + cmd_no_action + "]",
       "invalid sub-extension 'c'an extensions of type 'Command' should have field 'action' set"},
      {R"("type": "group", "commands": [)" + cmd + R"(], "scripts": [)" + script + "]",
       "invalid sub-extension 'c'duplicate ID, sub-extension with ID 'c' already exists"},
      {R"("type": "group", "commands": [{"id": "x", "name": "n", "description": "", "icon": "i", "type": "command", "action": {"exec": "a", "args": []}}])",
       ""},
      {R"("type": "group", "scripts": [{"id": "g", "name": "n", "description": "", "icon": "i", "type": "group"}])",
       "invalid sub-extension 'g'sub-extensions cannot be of types [Group, Extension]"},
      {R"("type": "group", "scripts": [{"id": "s", "name": "n", "description": "", "icon": "i", "type": "script", "developer": "d"}])",
       R"(invalid sub-extension 's'fields '["developer"]' are not allowed for sub-extensions)"},
      {R"("type": "group", "platforms": ["windows"], "scripts": [{"id": "s", "name": "n", "description": "", "icon": "i", "type": "script", "platforms": ["windows", "linux"]}])",
       R"(invalid sub-extension 's'it supports platforms ["Linux"] that are not supported by the main extension)"},
      {R"("type": "group", "platforms": ["windows", "linux", "macos"], "scripts": [{"id": "s", "name": "n", "description": "", "icon": "i", "type": "script", "platforms": ["windows", "linux"]}])",
       ""},
      {R"("type": "group", "scripts": [{"id": "s", "name": "n", "description": "", "icon": "i", "type": "script", "minimum_vimo_version": "1.0.0"}])",
       R"(invalid sub-extension 's'fields '["minimum_vimo_version"]' are not allowed for sub-extensions)"},
  };
  for (const Case& c : cases) {
    auto result = validate_extension(parse(manifest(c.body)));
    if (c.error.empty()) {
      // The streamed text is evaluated only when the expectation fails, so error() is not called
      // on a valid result.
      EXPECT_TRUE(result.has_value()) << c.body << ": " << invalid_extension_error_text(result.error());
    } else {
      // Has to be an assertion: reading error() below from a successful result would be undefined
      // behaviour.
      ASSERT_FALSE(result.has_value()) << c.body;
      EXPECT_EQ(invalid_extension_error_text(result.error()), c.error) << c.body;
    }
  }
}

TEST(ValidateExtension, PlainFolderNames) {
  for (std::string_view good : {"calc", "a.b", "Über"}) EXPECT_TRUE(is_plain_folder_name(good));
  // The explicit length 3 keeps the NUL and the "b" in the view; built from the literal alone it
  // would end at "a", a valid name.
  const std::string_view bads[] = {"", ".", "..", "a/b", "/abs", std::string_view("a\0b", 3)};
  for (std::string_view bad : bads) {
    EXPECT_FALSE(is_plain_folder_name(bad)) << bad;
  }
}

// Builds an extension folder "ext" with one real icon and one real page. A file beside the folder
// serves as the outside target, reached by "..", by its absolute path, or through two links that
// lie inside the folder.
class AssetPaths : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = dir_.path() / "ext";
    fs::create_directories(folder_ / "assets");
    std::ofstream(folder_ / "assets" / "icon.png") << "png";
    std::ofstream(folder_ / "page.html") << "<p>";
    std::ofstream(dir_.path() / "secret.txt") << "secret";
    // The link's own path is inside "assets", so only following it to the real file shows that it
    // leaves the folder.
    fs::create_symlink(dir_.path() / "secret.txt", folder_ / "assets" / "out.png");
    fs::create_symlink(dir_.path() / "secret.txt", folder_ / "out.html");
  }
  vimo::testing::TempDir dir_;
  fs::path folder_;
};

TEST_F(AssetPaths, ResolvesFilesInsideAndKeepsNamesAndUrls) {
  // The three views pair an icon name with an existing page, an existing icon with a URL, and a
  // missing icon with a missing page, so each kept form is tested beside a resolved one.
  Extension e = parse(manifest(
      R"("type": "group", "views": [
        {"id": "v1", "name": "n", "description": "", "icon": "font_Calculator", "type": "view", "page": "page.html"},
        {"id": "v2", "name": "n", "description": "", "icon": "icon.png", "type": "view", "page": "https://example.com/p"},
        {"id": "v3", "name": "n", "description": "", "icon": "missing.png", "type": "view", "page": "missing.html"}])"));
  e.icon = "icon.png";
  EXPECT_EQ(check_asset_paths(folder_, e), std::nullopt);
  ASSERT_TRUE(canonicalize_icon_paths(folder_, e).has_value());
  ASSERT_TRUE(canonicalize_page_paths(folder_, e).has_value());
  // The main icon and the one of v2 both resolve to the same file, since sub-extensions share the
  // main extension's "assets" folder.
  EXPECT_EQ(e.icon, (folder_ / "assets" / "icon.png").string());
  const auto& v = *e.views;
  EXPECT_EQ(v[0].icon, "font_Calculator");
  EXPECT_EQ(*v[0].page, (folder_ / "page.html").string());
  EXPECT_EQ(v[1].icon, (folder_ / "assets" / "icon.png").string());
  EXPECT_EQ(*v[1].page, "https://example.com/p");
  EXPECT_EQ(v[2].icon, "missing.png");
  EXPECT_EQ(*v[2].page, "missing.html");
  // The resolved manifest (as a rewritten plugin.json holds it) passes again.
  EXPECT_EQ(check_asset_paths(folder_, e), std::nullopt);
}

TEST_F(AssetPaths, PathsLeavingTheFolderAreRefusedAndNeverResolved) {
  const std::string secret = (dir_.path() / "secret.txt").string();
  // Each row has one bad path. The other field holds "i" or "p", which name no file and are kept,
  // so the reason can only come from the bad one. The rows cover a ".." part, a link to the
  // outside, an absolute path to an existing file and, for icons, an absolute path to a missing
  // one.
  struct {
    std::string icon, page, reason;
  } cases[] = {
      {"../../secret.txt", "p", "icon [../../secret.txt] leaves the extension's folder"},
      {"out.png", "p", "icon [out.png] leaves the extension's folder"},
      {secret, "p", "icon [" + secret + "] leaves the extension's folder"},
      {"/nonexistent/x.png", "p", "icon [/nonexistent/x.png] leaves the extension's folder"},
      {"i", "out.html", "page [out.html] leaves the extension's folder"},
      {"i", "../secret.txt", "page [../secret.txt] leaves the extension's folder"},
      {"i", secret, "page [" + secret + "] leaves the extension's folder"},
  };
  for (const auto& c : cases) {
    Extension e = parse(manifest(R"("type": "view", "page": "p")"));
    // Set after parsing, so the paths need no JSON escaping in the manifest text.
    e.icon = c.icon;
    e.page = c.page;
    EXPECT_EQ(check_asset_paths(folder_, e), c.reason);
    // Rewriting reports success for a refused path, because "outside" is not a file-system error;
    // the unchanged texts checked below are what shows that nothing was resolved.
    ASSERT_TRUE(canonicalize_icon_paths(folder_, e).has_value());
    ASSERT_TRUE(canonicalize_page_paths(folder_, e).has_value());
    EXPECT_EQ(e.icon, c.icon);
    EXPECT_EQ(*e.page, c.page);
  }
}

}  // namespace
}  // namespace vimo::extension::management
