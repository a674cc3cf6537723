// The extension commands end to end: the core over a data folder with one installed
// extension, commands sent through the command bridge as the page sends them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "lib/json/writer.h"
#include "src/lib/testing/bridge_test.h"
#include "src/settings/file_kv_store.h"

namespace vimo {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

class ExtensionsThroughTheBridge : public vimo::testing::BridgeTest {
 protected:
  // One installed extension: a group holding a command.
  void SetUp() override {
    // The extension is written here and backend_setup is called by the test itself, so the file is
    // on disk before the core looks for extensions.
    fs::path data = settings::default_store_folder().value();
    // The folder names repeat the developer and id given in the JSON, and the tests use the same
    // two in their bundle ids.
    fs::path tools = data / "third_party_extensions" / "dev" / "tools" / "plugin.json";
    fs::create_directories(tools.parent_path());
    // The stream is a temporary, so the file is flushed and closed at the end of this statement.
    std::ofstream(tools) << R"({"id": "tools", "name": "Tools", "developer": "dev",
        "description": "", "icon": "i", "type": "group", "commands": [
        {"id": "list", "name": "Zebra Lister", "description": "", "icon": "i",
         "type": "command", "action": {"exec": "ls"}}]})";
  }

  // The reply to one request as compact JSON.
  std::string call(std::string_view cmd, std::string_view args) {
    // The base class must be named, or this function would call itself.
    return json::to_compact(BridgeTest::call(cmd, args));
  }
  std::string search(std::string_view text) { return json::to_compact(search_all(text)); }
};

TEST_F(ExtensionsThroughTheBridge, SwitchListSearchAndOpen) {
  // Before the set-up the list is refused, even with valid arguments.
  EXPECT_THAT(call("list_extensions", R"({"listEnabled": false})"), HasSubstr("not loaded yet"));
  std::string setup = call("backend_setup", R"({"appLang": "en"})");
  // An ASSERT, because everything below needs the loaded extensions.
  ASSERT_THAT(setup, HasSubstr(R"("ok":true)"));

  EXPECT_THAT(search("zebra"), HasSubstr(R"("title":"Zebra Lister")"));
  EXPECT_THAT(search("Extension St"), HasSubstr(R"("id":"Extension Store")"));
  EXPECT_THAT(search("1+2"), HasSubstr(R"("id":"Calculator")"));

  const std::string calculator = R"({"bundleId": {"extension_id": "Calculator"}})";
  EXPECT_THAT(call("disable_extension", calculator), HasSubstr(R"("ok":true,"value":null)"));
  // The switch takes effect on the next search, without another set-up.
  EXPECT_THAT(search("1+2"), Not(HasSubstr(R"("id":"Calculator")")));
  EXPECT_THAT(call("is_extension_enabled", calculator), HasSubstr(R"("ok":true,"value":false)"));
  EXPECT_THAT(call("enable_extension", calculator), HasSubstr(R"("ok":true,"value":null)"));
  EXPECT_THAT(search("1+2"), HasSubstr(R"("id":"Calculator")"));

  // The bundle id also comes as an array of three.
  EXPECT_THAT(call("disable_extension", R"({"bundleId": ["dev", "tools", "list"]})"),
              HasSubstr(R"("ok":true,"value":null)"));
  EXPECT_THAT(search("zebra"), Not(HasSubstr("Zebra Lister")));
  // "list" is the group's one command, so with it disabled the group is left out too.
  EXPECT_THAT(call("list_extensions", R"({"listEnabled": true, "extensionType": "command"})"),
              Not(HasSubstr("tools")));
  // With listEnabled false the command is listed again: disabling hides it but does not remove it.
  EXPECT_THAT(call("list_extensions", R"({"listEnabled": false})"),
              HasSubstr(R"("id":"list")"));
  // Compares the whole reply, which pins the error record's form: the sub_extension_id left out of
  // the request comes back as null.
  EXPECT_EQ(call("open_third_party_extension", R"({"bundleId": {"developer": "dev", "extension_id": "tools"}})"),
            R"({"id":1,"ok":false,"error":{"ExtensionCannotBeOpened":{"bundle_id":{"developer":"dev","extension_id":"tools","sub_extension_id":null}}}})");
  EXPECT_THAT(call("set_extension_alias", R"({"bundleId": {"developer": "dev", "extension_id": "nope"}, "alias": "x"})"),
              HasSubstr("set_extension_alias invoked with an extension that does not exist"));
}

}  // namespace
}  // namespace vimo
