// The manifest debug text of error messages.
#include "src/common/extension/debug_text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

#include "src/extension/model/manifest_io.h"

namespace vimo::extension {
namespace {

// Reports a parse error as a test failure and still returns a default Extension, so the comparison
// in the calling test runs and fails as well. ADD_FAILURE is used because the ASSERT macros need a
// function that returns void.
Extension read_manifest(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  // If the file can't be opened nothing is copied, so the parser gets an empty text.
  s << in.rdbuf();
  auto e = parse_extension_from_slice(s.str());
  if (!e) ADD_FAILURE() << e.error().to_string();
  return e.value_or(Extension{});
}

// Compares the whole text, so a renamed, added or reordered field in the debug form breaks this
// test. The expected text tells an absent list (None) from an empty one (Some([])), escapes quotes
// and tabs but leaves 搜索 as it is, and shows the version without quotes. The link is split into
// fixed texts and placeholders in their order, and a placeholder's default is shown on its own.
// The fields screenshots, url and version appear as compact JSON, with the number 1e3 still in
// exponent form.
TEST(ManifestDebugText, EveryFieldAndNestedRecordByName) {
  EXPECT_EQ(
      debug_text(read_manifest(VIMO_TESTDATA_DIR "/full_manifest.json")),
      "Extension { id: \"toolbox\", name: \"Toolbox\", developer: Some(\"acme\"), "
      "platforms: Some({Linux, Windows}), description: \"Tools \\\"quoted\\\"\\tand tabbed\", "
      "icon: \"icon.png\", type: Group, action: None, quicklink: None, "
      "commands: Some([Extension { id: \"list\", name: \"List files\", developer: None, "
      "platforms: None, description: \"runs ls\", icon: \"ls.png\", type: Command, "
      "action: Some(CommandAction { exec: \"ls\", args: [\"-l\", \"/tmp\"] }), quicklink: None, "
      "commands: None, scripts: None, quicklinks: None, views: None, alias: None, "
      "hotkey: None, enabled: true, "
      "settings: Some(ExtensionSettings { hide_before_open: Some(true) }), page: None, "
      "ui: None, "
      "permission: Some(ExtensionPermission { fs: Some([ExtensionFileSystemPermission { path: "
      "\"/tmp\", "
      "access: READ | WRITE }]), http: None, api: Some([]) }), minimum_vimo_version: None, "
      "screenshots: None, url: None, version: None }]), scripts: Some([]), "
      "quicklinks: Some([Extension { id: \"search\", name: \"Search 搜索\", developer: None, "
      "platforms: None, description: \"web search\", icon: \"s.png\", type: Quicklink, "
      "action: None, "
      "quicklink: Some(Quicklink { link: QuicklinkLink { components: "
      "[StaticStr(\"https://x.org/?q=\"), "
      "DynamicPlaceholder { argument_name: \"query\", default: None }, StaticStr(\"&l=\"), "
      "DynamicPlaceholder { argument_name: \"l\", default: Some(\"en\") }] }, open_with: None }), "
      "commands: None, scripts: None, quicklinks: None, views: None, alias: None, "
      "hotkey: None, enabled: false, settings: None, page: None, ui: None, permission: None, "
      "minimum_vimo_version: None, screenshots: None, url: None, version: None }]), "
      "views: Some([Extension { id: \"panel\", name: \"Panel\", developer: None, platforms: None, "
      "description: \"a page\", icon: \"p.png\", type: View, action: None, quicklink: None, "
      "commands: None, scripts: None, quicklinks: None, views: None, alias: None, "
      "hotkey: None, enabled: true, settings: None, page: Some(\"index.html\"), "
      "ui: Some(ViewExtensionUISettings { search_bar: true, filter_bar: true, footer: true, "
      "width: Some(800), height: None, resizable: true, detachable: false }), "
      "permission: None, minimum_vimo_version: None, screenshots: None, url: None, "
      "version: None }]), alias: Some(\"tb\"), hotkey: Some(\"ctrl+t\"), enabled: true, "
      "settings: None, page: None, ui: None, permission: None, "
      "minimum_vimo_version: Some(0.9.0-SNAPSHOT-7), "
      "screenshots: Some([{\"url\":\"a.png\",\"size\":1e3}]), "
      "url: Some({\"home\":\"https://acme.example\",\"k\":null}), "
      "version: Some({\"number\":\"1.2.0\"}) }");
}

// Each expected text runs from "access: " to the closing brace. This keeps the cases apart: "READ
// | WRITE }" contains neither "access: READ }" nor "access: WRITE }".
TEST(ManifestDebugText, AccessFlags) {
  const std::pair<std::uint8_t, std::string> cases[] = {
      {FileSystemAccess::kRead, "access: READ }"},
      {FileSystemAccess::kWrite, "access: WRITE }"},
      {FileSystemAccess::kRead | FileSystemAccess::kWrite, "access: READ | WRITE }"},
  };
  for (const auto& [bits, shown] : cases) {
    Extension e;
    // emplace() creates the optional permission and returns a reference to it, so its fs list can
    // be set in the same statement. The outer braces are the list, the inner ones its single
    // entry.
    e.permission.emplace().fs = {{"/d", FileSystemAccess{bits}}};
    // Only the permission entry is matched, so the other fields of the default Extension don't
    // matter here. For kRead the text looked for ends in "access: READ }]".
    EXPECT_THAT(
        debug_text(e),
        ::testing::HasSubstr("[ExtensionFileSystemPermission { path: \"/d\", " + shown + "]"));
  }
}

}  // namespace
}  // namespace vimo::extension
