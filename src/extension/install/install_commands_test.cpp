// The store, installation and view-API commands through the command table: argument
// reading, reply forms, and read_dir held to the extension's permission.
#include "src/extension/install/install_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

#include "lib/json/reader.h"
#include "src/dispatch/dispatcher.h"
#include "src/extension/install/install_test_fixture.h"

namespace vimo::extension::install {
namespace {

using ::testing::HasSubstr;

// Sends commands through a real dispatcher, so argument reading and reply forms are tested
// together with the installer. The server, store, folders and installed list come from
// InstallerTest.
class InstallCommandsTest : public InstallerTest {
 protected:
  // The base class goes first: it starts the fake server and points the default server at it,
  // which the store commands rely on.
  void SetUp() override {
    InstallerTest::SetUp();
    dispatch::CommandTable table;
    // This is a second installer beside the fixture's installer_, but services() gives both the
    // same installed list and the same extensions folder.
    register_install_commands(table, {runtime_, servers_.http,
                                      std::make_shared<Installer>(services())});
    dispatcher_.emplace(runtime_, std::move(table));
  }

  // The reply as compact JSON: {"ok":…,"value":…}.
  std::string call(std::string_view name, std::string_view args) {
    // The callback captures the promise by reference. That is valid because get() below blocks
    // until the reply has been set, so the promise outlives the callback's use of it.
    std::promise<dispatch::Reply> answer;
    dispatcher_->invoke(name, json::parse(args).value(),
                        [&](dispatch::Reply reply) { answer.set_value(std::move(reply)); });
    dispatch::Reply reply = answer.get_future().get();
    return json::to_compact(json::Object{{"ok", reply.ok}, {"value", reply.value}});
  }

  // Optional because the dispatcher takes over a finished table, which exists only once SetUp has
  // registered the commands.
  std::optional<dispatch::Dispatcher> dispatcher_;
};

// The steps build on each other: "missing" is asked for while the store has no such package, the
// search finds "hello" marked as installed because the step before installed it, and the
// uninstallation then removes that same extension.
TEST_F(InstallCommandsTest, AnswerWithTheirReplyForms) {
  EXPECT_EQ(call("apis", "{}"), R"({"ok":true,"value":{"fs":["read_dir"]}})");
  EXPECT_EQ(call("install_extension_from_store", R"({"id":"missing"})"),
            R"({"ok":false,"value":{"NotFound":{"id":"missing"}}})");
  store_.put("hello", store_manifest("hello"), package(store_manifest("hello")));
  EXPECT_EQ(call("install_extension_from_store", R"({"id":"hello"})"), R"({"ok":true,"value":null})");
  EXPECT_THAT(call("search_extension", R"({"queryParams":null})"),
              HasSubstr(R"("installed":true})"));
  EXPECT_THAT(call("extension_detail", R"({})"),
              HasSubstr("invalid args `id` for command `extension_detail`"));
  EXPECT_EQ(call("uninstall_extension", R"({"developer":"acme","extensionId":"hello"})"),
            R"({"ok":true,"value":null})");
  // "/" has no last component to name the extension by, so the installation is refused before any
  // manifest is looked for.
  EXPECT_EQ(call("install_local_extension", R"({"path":"/"})"),
            R"({"ok":false,"value":{"InvalidExtension":{"source":{"NoFileName":{"path":"/"}}}}})");
}

// A view extension may list only the folders its permission grants reading, judged by real
// path: a link inside the granted folder that leads out of it does not widen the grant.
TEST_F(InstallCommandsTest, ReadDirKeepsToThePermission) {
  // The canonical form matters because this path goes both into the manifest's grant and into the
  // expected entry names. A temporary folder reached through a link would otherwise have two
  // spellings.
  const fs::path granted = fs::canonical(tmp_.path()) / "granted";
  write_file(granted / "a.txt", "a");
  write_file(granted / "sub" / "b.txt", "b");
  write_file(tmp_.path() / "private" / "secret", "s");
  // The link's own path lies under the granted folder while its target does not, so a check that
  // compared only the path's text would let it through.
  fs::create_directory_symlink(tmp_.path() / "private", granted / "escape");
  write_file(tmp_.path() / "writeonly" / "w", "w");

  // Two grants tell the access kinds apart: "granted" may be read, while "writeonly" may only be
  // written and so must not be listed.
  const std::string manifest = R"({"id": "viewer", "name": "V", "developer": {"id": "acme"},
      "description": "", "icon": "i", "type": "view", "page": "index.html",
      "permission": {"api": ["fs:read_dir"], "fs": [{"path": ")" + granted.string() +
                               R"(", "access": ["read"]}, {"path": ")" +
                               (tmp_.path() / "writeonly").string() +
                               R"(", "access": ["write"]}]}})";
  store_.put("viewer", manifest, package(manifest));
  ASSERT_EQ(call("install_extension_from_store", R"({"id":"viewer"})"), R"({"ok":true,"value":null})");
  // It has the same read grant as "viewer" but no "api" list, which shows that a file-system grant
  // alone is not enough.
  const std::string noapi = R"({"id": "noapi", "name": "V", "developer": {"id": "acme"},
      "description": "", "icon": "i", "type": "view", "page": "index.html",
      "permission": {"fs": [{"path": ")" + granted.string() + R"(", "access": ["read"]}]}})";
  store_.put("noapi", noapi, package(noapi));
  ASSERT_EQ(call("install_extension_from_store", R"({"id":"noapi"})"), R"({"ok":true,"value":null})");

  auto read_dir = [&](const fs::path& path, std::string_view extension) {
    return call("read_dir", R"({"path":")" + path.string() +
                                R"(","bundleId":{"developer":"acme","extension_id":")" +
                                std::string(extension) + R"("}})");
  };
  // The folder holds a single file, so the whole reply can be compared; it also shows that entries
  // come back as full paths.
  EXPECT_THAT(read_dir(granted / "sub", "viewer"),
              HasSubstr(R"({"ok":true,"value":[")" + (granted / "sub" / "b.txt").string() + R"("]})"));
  // Only success is checked here, since this folder has several entries and a directory has no
  // fixed listing order.
  EXPECT_THAT(read_dir(granted, "viewer"), HasSubstr(R"("ok":true)"));
  // The first four paths fail on the grant: through a link, directly, through "..", and with write
  // access only. "noapi" lacks the API declaration. "unknown" fails earlier, when the permission
  // is looked up, and so has a text of its own.
  struct Case {
    fs::path path;
    std::string extension;
    std::string error;
  } refused[] = {
      {granted / "escape", "viewer", "is not allowed to read"},
      {tmp_.path() / "private", "viewer", "is not allowed to read"},
      {granted / ".." / "private", "viewer", "is not allowed to read"},
      {tmp_.path() / "writeonly", "viewer", "is not allowed to read"},
      {granted, "noapi", "is not allowed to read"},
      {granted, "unknown", "no installed view extension [acme/unknown/-]"},
  };
  for (const Case& c : refused) {
    std::string reply = read_dir(c.path, c.extension);
    EXPECT_THAT(reply, HasSubstr(R"("ok":false)")) << c.path;
    EXPECT_THAT(reply, HasSubstr(c.error)) << c.path;
  }
  // A granted path that is a file: the system's error.
  EXPECT_THAT(read_dir(granted / "a.txt", "viewer"), HasSubstr(R"({"ok":false,"value":"Not a directory"})"));
  // Without an extension named, nothing is listed, not even /etc.
  EXPECT_THAT(call("read_dir", R"({"path":"/etc"})"),
              HasSubstr("invalid args `bundleId` for command `read_dir`"));
}

}  // namespace
}  // namespace vimo::extension::install
