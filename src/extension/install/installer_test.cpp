// Installing from the fake store and from local folders, updating and uninstalling: the
// round trips, and what each failure leaves behind.
#include "src/extension/install/installer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "src/extension/install/install_test_fixture.h"
#include "src/extension/install/staging.h"
#include "src/extension/install/store_client.h"
#include "src/extension/management/installed.h"

namespace vimo::extension::install {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

TEST_F(InstallerTest, InstallsUpdatesAndUninstallsFromTheStore) {
  store_.put("hello", store_manifest("hello"), package(store_manifest("hello"), "v1"));
  InstallResult first = run(installer_.install_from_store("hello"));
  ASSERT_TRUE(first.has_value()) << error_json(first.error());

  const fs::path folder = extensions_ / "acme" / "hello";
  EXPECT_THAT(tree(extensions_),
              ElementsAre("acme", "acme/hello", "acme/hello/assets", "acme/hello/assets/icon.png",
                          "acme/hello/plugin.json", "acme/hello/readme.txt"));
  // The written manifest is the checked one: developer as its id text, two-space indent.
  EXPECT_THAT(read_file(folder / "plugin.json"), HasSubstr("\n  \"developer\": \"acme\",\n"));
  ASSERT_EQ(installed().size(), 1u);
  EXPECT_EQ(installed()[0].icon, (folder / "assets" / "icon.png").string());
  // What the start-up loads is what was installed.
  auto loaded = management::load_installed_extensions(extensions_);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_THAT(loaded->skipped, IsEmpty());
  EXPECT_EQ(loaded->extensions, installed());

  // Installed already: refused before anything is written.
  EXPECT_EQ(error_json(run(installer_.install_from_store("hello")).error()),
            R"("AlreadyInstalled")");

  // An update replaces the folder as a whole: the new files, none of the old.
  store_.put("hello", store_manifest("hello", "Hello 2"),
             testing::make_zip({{"plugin.json", store_manifest("hello", "Hello 2")},
                                {"changelog.txt", "v2"}}));
  ASSERT_TRUE(run(installer_.install_from_store("hello", Existing::kReplace)).has_value());
  EXPECT_THAT(tree(extensions_), ElementsAre("acme", "acme/hello", "acme/hello/changelog.txt",
                                             "acme/hello/plugin.json"));
  ASSERT_EQ(installed().size(), 1u);
  EXPECT_EQ(installed()[0].name, "Hello 2");

  // Uninstalling removes the extension and its folder; the developer folder stays.
  ASSERT_TRUE(run(installer_.uninstall("acme", "hello")).has_value());
  EXPECT_THAT(installed(), IsEmpty());
  EXPECT_THAT(tree(extensions_), ElementsAre("acme"));
  EXPECT_EQ(run(installer_.uninstall("acme", "hello")).error(),
            "The extension we are trying to uninstall [acme/hello] does not exist");

  // Ids reach the store percent-encoded.
  EXPECT_THAT(store_.targets(), ::testing::Contains("/store/extension/hello/_download"));
  EXPECT_EQ(error_json(run(installer_.install_from_store("a/b?c")).error()),
            R"({"NotFound":{"id":"a/b?c"}})");
  EXPECT_EQ(store_.targets().back(), "/store/extension/a%2Fb%3Fc/_download");
}

// A failed update leaves the installed version as it was, and no staging folder behind.
TEST_F(InstallerTest, FailedUpdateLeavesTheInstalledVersion) {
  store_.put("hello", store_manifest("hello"), package(store_manifest("hello"), "v1"));
  ASSERT_TRUE(run(installer_.install_from_store("hello")).has_value());
  const std::vector<std::string> before = tree(extensions_);
  const std::string manifest_before = read_file(extensions_ / "acme/hello/plugin.json");

  struct Case {
    std::string name;
    std::string package;
    std::string error;
  } cases[] = {
      {"traversal late in the package",
       testing::make_zip({{"plugin.json", store_manifest("hello", "Evil")},
                          {"readme.txt", "evil"},
                          {"../../../escaped", "x"}}),
       "Invalid file path"},
      {"invalid manifest", package(store_manifest("hello", "Bad", R"(, "page": "p")")),
       "InvalidPluginJson"},
      {"not an archive", "<html>error page</html>", "ZipArchiveDecodingError"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store_.put("hello", store_manifest("hello"), c.package);
    InstallResult result = run(installer_.install_from_store("hello", Existing::kReplace));
    ASSERT_FALSE(result.has_value());
    EXPECT_THAT(error_json(result.error()), HasSubstr(c.error));
    EXPECT_EQ(tree(extensions_), before);
    EXPECT_EQ(read_file(extensions_ / "acme/hello/plugin.json"), manifest_before);
    EXPECT_EQ(installed()[0].name, "Hello");
    EXPECT_FALSE(fs::exists(tmp_.path() / "escaped"));
  }
}

// A process killed while unpacking leaves a staging folder, never a half-written
// extension: the old version stays complete and loadable, and the next start removes the
// leftover before loading.
TEST_F(InstallerTest, InterruptedInstallLeavesTheOldVersionWorking) {
  store_.put("hello", store_manifest("hello"), package(store_manifest("hello"), "v1"));
  ASSERT_TRUE(run(installer_.install_from_store("hello")).has_value());
  // What a kill in the middle of an update leaves: a staging folder partly filled.
  auto staged = make_staging_folder(extensions_);
  ASSERT_TRUE(staged.has_value());
  write_file(*staged / "readme.txt", "v2, half");

  auto loaded = management::load_installed_extensions(extensions_);
  ASSERT_TRUE(loaded.has_value());
  ASSERT_EQ(loaded->extensions.size(), 1u);
  EXPECT_EQ(loaded->extensions[0].name, "Hello");
  EXPECT_EQ(read_file(extensions_ / "acme/hello/readme.txt"), "v1");

  EXPECT_THAT(remove_leftover_staging(extensions_), ElementsAre(*staged));
  EXPECT_THAT(tree(extensions_),
              ElementsAre("acme", "acme/hello", "acme/hello/assets", "acme/hello/assets/icon.png",
                          "acme/hello/plugin.json", "acme/hello/readme.txt"));
  auto reloaded = management::load_installed_extensions(extensions_);
  ASSERT_TRUE(reloaded.has_value());
  EXPECT_THAT(reloaded->skipped, IsEmpty());
}

TEST_F(InstallerTest, DownloadsAreBounded) {
  Installer small(services({}, 1024));
  // Stored noise does not compress: the package is larger than the limit.
  std::string big = testing::make_raw_zip({{"plugin.json", store_manifest("big")},
                                           {"noise", std::string(4096, 'x')}});
  store_.put("big", store_manifest("big"), big);
  InstallResult result = run(small.install_from_store("big"));
  ASSERT_FALSE(result.has_value());
  EXPECT_THAT(error_json(result.error()), HasSubstr(R"({"DownloadFailure":{"source":{"DecodeResponseError")"));
  EXPECT_FALSE(fs::exists(extensions_ / "acme"));
}

TEST_F(InstallerTest, UninstallDeletesOnlyInsideTheExtensionsFolder) {
  // An extension whose developer folder was swapped for a link to a folder elsewhere.
  const fs::path outside = tmp_.path() / "outside";
  write_file(outside / "victim" / "plugin.json", "keep");
  fs::create_directories(extensions_);
  fs::create_directory_symlink(outside, extensions_ / "evil");
  add_installed("victim", "evil");
  auto removed = run(installer_.uninstall("evil", "victim"));
  ASSERT_FALSE(removed.has_value());
  EXPECT_THAT(removed.error(), HasSubstr("failed to uninstall extension [developer evil id victim]"));
  EXPECT_EQ(read_file(outside / "victim" / "plugin.json"), "keep");
  // The folder could not be moved away, so the extension stays listed.
  EXPECT_NE(management::find_extension(installed(), {"evil", "victim", std::nullopt}), nullptr);

  // A folder deleted by hand: uninstalled all the same.
  add_installed("gone", "acme");
  EXPECT_TRUE(run(installer_.uninstall("acme", "gone")).has_value());
}

class LocalInstallTest : public InstallerTest {
 protected:
  const fs::path source_ = tmp_.path() / "work" / "my-ext";
  std::string manifest_ = R"({"id": "ignored", "name": "Mine", "description": "",
      "icon": "icon.png", "type": "command", "action": {"exec": "x", "args": []}})";
};

TEST_F(LocalInstallTest, CopiesTheFolderWithoutLeavingIt) {
  write_file(source_ / "plugin.json", manifest_);
  write_file(source_ / "assets" / "icon.png", "png");
  write_file(source_ / "sub" / "plugin.json", "copied like any file");
  write_file(tmp_.path() / "secret", "secret");
  fs::create_symlink(tmp_.path() / "secret", source_ / "leak");
  fs::create_directory_symlink(tmp_.path(), source_ / "loop");
  fs::create_symlink(source_ / "assets" / "icon.png", source_ / "icon-link.png");
  ASSERT_EQ(::mkfifo((source_ / "pipe").c_str(), 0644), 0);

  InstallResult result = run(installer_.install_local(source_.string() + "/"));
  ASSERT_TRUE(result.has_value()) << error_json(result.error());
  const fs::path folder = extensions_ / "__local__" / "my-ext";
  EXPECT_THAT(tree(folder), ElementsAre("assets", "assets/icon.png", "icon-link.png",
                                        "plugin.json", "sub", "sub/plugin.json"));
  EXPECT_EQ(read_file(folder / "icon-link.png"), "png");
  EXPECT_EQ(installed().at(0).id, "my-ext");
  EXPECT_EQ(installed().at(0).developer, "__local__");

  EXPECT_EQ(error_json(run(installer_.install_local(source_.string())).error()),
            R"("AlreadyInstalled")");
}

TEST_F(LocalInstallTest, RefusesWhatCannotBeInstalled) {
  write_file(tmp_.path() / "empty" / "readme", "");
  // A folder holding the extensions folder would be copied into itself.
  write_file(tmp_.path() / "plugin.json", manifest_);
  // A FIFO in place of the manifest is refused, not waited on.
  fs::create_directories(tmp_.path() / "fifo");
  ASSERT_EQ(::mkfifo((tmp_.path() / "fifo" / "plugin.json").c_str(), 0644), 0);
  struct Case {
    std::string path;
    std::string error;
  } cases[] = {
      {"/", R"({"InvalidExtension":{"source":{"NoFileName":{"path":"/"}}}})"},
      {(tmp_.path() / "empty" / "..").string(), "NoFileName"},
      {(tmp_.path() / "empty").string(), R"({"InvalidExtension":{"source":"MissingPluginJson"}})"},
      {tmp_.path().string(), "into itself"},
      {(tmp_.path() / "fifo").string(),
       R"({"InvalidExtension":{"source":{"ReadPluginJson":{"source":"'not a regular file'"}}}})"},
  };
  for (const Case& c : cases) {
    InstallResult result = run(installer_.install_local(c.path));
    ASSERT_FALSE(result.has_value()) << c.path;
    EXPECT_THAT(error_json(result.error()), HasSubstr(c.error)) << c.path;
  }
  EXPECT_THAT(installed(), IsEmpty());
  EXPECT_FALSE(fs::exists(extensions_ / "__local__"));
}

TEST_F(InstallerTest, StoreSearchAndDetailMarkInstalledExtensions) {
  store_.put("hello", store_manifest("hello"), package(store_manifest("hello")));
  store_.put("other", R"({"id": "other", "developer": {"id": "acme"}, "installed": true})");
  add_installed("other", "__local__");
  ASSERT_TRUE(run(installer_.install_from_store("hello")).has_value());
  InstalledList installed = [this] { return installer_.installed(); };

  auto found = run(search_extension(servers_.http, installed, std::nullopt));
  ASSERT_TRUE(found.has_value()) << found.error();
  ASSERT_EQ(found->size(), 2u);
  EXPECT_EQ((*found)[0].find("installed")->as_bool(), true);
  // A local installation of the same id does not count; the store's own flag is replaced
  // in place.
  EXPECT_EQ(json::to_compact((*found)[1]),
            R"({"id":"other","developer":{"id":"acme"},"installed":false})");

  auto detail = run(extension_detail(servers_.http, installed, "hello"));
  ASSERT_TRUE(detail.has_value()) << detail.error();
  EXPECT_EQ(detail->find("installed")->as_bool(), true);
  EXPECT_EQ(run(extension_detail(servers_.http, installed, "nope")).value(), json::Value(nullptr));
  EXPECT_EQ(store_.targets().back(), "/store/extension/nope");

  struct Case {
    std::string body;
    std::string error;
  } cases[] = {
      {"not json", "Failed to parse response: "},
      {R"({"x": 1})", R"(the JSON response should contain field [hits], response [{"x":1}])"},
      {R"({"hits": {"hits": {}}})", "field [hits.hits] should be an array, but it is not, value: [{}]"},
      {R"({"hits": {"hits": [{"_source": {"id": "x"}}]}})", "developer.id should exist"},
  };
  for (const Case& c : cases) {
    fake_.fail_path("/store/extension/_search", 200, c.body);
    auto failed = run(search_extension(servers_.http, installed, std::nullopt));
    ASSERT_FALSE(failed.has_value()) << c.body;
    EXPECT_THAT(failed.error(), HasSubstr(c.error));
  }
  fake_.fail_path("/store/extension/_search", 404, "");
  EXPECT_THAT(run(search_extension(servers_.http, installed, std::nullopt)).value(), IsEmpty());
  fake_.fail_path("/store/extension/_search", 200, R"({"hits": {}})");
  EXPECT_THAT(run(search_extension(servers_.http, installed, std::nullopt)).value(), IsEmpty());
}

}  // namespace
}  // namespace vimo::extension::install
