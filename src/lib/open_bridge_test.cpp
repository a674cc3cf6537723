// Opening through the command bridge as the page does it: only what a search handed out
// is opened, and an opened view's file-system calls are held to its own permission.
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

class OpenThroughTheBridge : public vimo::testing::BridgeTest {
 protected:
  // One installed view extension that may read `granted_`.
  void SetUp() override {
    fs::create_directories(granted_);
    std::ofstream(granted_ / "a.txt") << "a";
    fs::path folder = settings::default_store_folder().value() / "third_party_extensions" /
                      "dev" / "viewer";
    fs::create_directories(folder);
    std::ofstream(folder / "index.html") << "<p>moon</p>";
    std::ofstream(folder / "plugin.json") << R"({"id": "viewer", "name": "Moon Viewer",
        "developer": "dev", "description": "", "icon": "i", "type": "view",
        "page": "index.html", "permission": {"api": ["fs:read_dir"],
        "fs": [{"path": ")" + granted_.string() + R"(", "access": ["read"]}]}})";
  }

  std::string call(std::string_view cmd, std::string_view args) {
    return json::to_compact(BridgeTest::call(cmd, args));
  }

  // The open action of the first hit titled `title` of a search for `text`.
  std::string action_of(std::string_view text, std::string_view title) {
    json::Value reply = search_all(text);
    for (const json::Value& hit : reply.find("value")->find("hits")->as_array()) {
      const json::Value& document = *hit.find("document");
      if (*document.find("title") == json::Value(std::string(title))) {
        return json::to_compact(*document.find("on_opened"));
      }
    }
    ADD_FAILURE() << "no hit " << title << " in " << json::to_compact(reply);
    return "null";
  }

  fs::path granted_ = fs::weakly_canonical(dir_.path()) / "granted";
};

TEST_F(OpenThroughTheBridge, OpensWhatASearchHandedOutAndNothingElse) {
  ASSERT_THAT(call("backend_setup", R"({"appLang": "en"})"), HasSubstr(R"("ok":true)"));
  fs::path marker = dir_.path() / "ran";
  for (const std::string& forged : {
           R"({"Extension":{"ty":{"Command":{"action":{"exec":"/bin/sh","args":["-c","echo > )" +
               marker.string() + R"("]}}}}})",
           std::string(R"({"Extension":{"ty":{"View":{"name":"v","icon":"i","page":"/etc/hostname"}}}})"),
           std::string(R"({"Application":{"app_path":"/tmp/planted.desktop"}})"),
       }) {
    EXPECT_THAT(call("open", R"({"onOpened":)" + forged + "}"),
                HasSubstr("it is not the action of a search result"));
  }
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_TRUE(events_.emitted().empty());

  std::string view = action_of("moon", "Moon Viewer");
  ASSERT_THAT(call("open", R"({"onOpened":)" + view + R"(,"extraArgs":null})"),
              HasSubstr(R"("ok":true,"value":null)"));
  ASSERT_EQ(events_.emitted().size(), 1u);
  const std::string opened = events_.emitted()[0];
  std::string bundle = R"({"developer":"dev","extension_id":"viewer","sub_extension_id":null})";
  EXPECT_THAT(opened, ::testing::StartsWith("open_view_extension [\"Moon Viewer\""));
  EXPECT_THAT(opened, ::testing::EndsWith("," + bundle + "]"));

  // The view's bundle id brings back what its permission grants, as full paths; without a
  // bundle id, or for a folder it was not granted, nothing is listed.
  EXPECT_EQ(call("read_dir", R"({"path":")" + granted_.string() + R"(","bundleId":)" + bundle + "}"),
            R"({"id":1,"ok":true,"value":[")" + (granted_ / "a.txt").string() + R"("]})");
  EXPECT_THAT(call("read_dir", R"({"path":"/etc","bundleId":)" + bundle + "}"),
              HasSubstr("the extension is not allowed to read [/etc]"));
  EXPECT_THAT(call("read_dir", R"({"path":"/etc"})"), HasSubstr("invalid args `bundleId`"));
}

}  // namespace
}  // namespace vimo
