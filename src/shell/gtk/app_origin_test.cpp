/*
 * Checks the pure text functions of the page origin: which addresses count as the application's
 * own, how routes become addresses, which file path an asset address names, and what the generated
 * scripts contain. The two address checks run tables of input and expected result, and print the
 * address with a failure so that the row can be found.
 */
#include "src/shell/gtk/app_origin.h"

#include <gtest/gtest.h>

namespace vimo::shell {
namespace {

TEST(AppOriginTest, OnlyTheExactOriginIsOurs) {
  struct Case {
    const char* uri;
    bool ours;
  };
  for (const Case& c : {
           Case{"vimo-app://app", true},
           Case{"vimo-app://app/", true},
           Case{"vimo-app://app/ui/settings", true},
           Case{"vimo-app://app?x=1", true},
           Case{"vimo-app://app#top", true},
           Case{"vimo-app://apple/ui", false},
           Case{"vimo-app://app:8080/ui", false},
           Case{"vimo-app://app@evil.example/ui", false},
           Case{"vimo-app://other/ui", false},
           Case{"http://app/ui", false},
           Case{"https://evil.example/?vimo-app://app/", false},
           Case{"about:blank", false},
           Case{"", false},
       }) {
    EXPECT_EQ(is_app_origin(c.uri), c.ours) << c.uri;
  }
}

TEST(AppOriginTest, RoutesBecomeAddressesOfTheOrigin) {
  EXPECT_EQ(app_url("/ui"), "vimo-app://app/ui");
  EXPECT_TRUE(is_app_origin(app_url("/ui/check")));
}

// Looks for fragments instead of comparing the whole script, so the rest of it may change without
// touching this test.
TEST(AppOriginTest, BootstrapAnnouncesTheNativeTransportWithTheToken) {
  std::string script = bridge_bootstrap_script("00ff");
  EXPECT_NE(script.find("transport: 'native', token: '00ff'"), std::string::npos) << script;
  EXPECT_NE(script.find("'__vimo_event'"), std::string::npos);
}

TEST(AppOriginTest, EventScriptCallsThePageHandlerWithTheMessage) {
  EXPECT_EQ(event_script(R"({"event":"show-vimo","payload":null})"),
            R"(window.__vimo_event({"event":"show-vimo","payload":null});)");
}

}  // namespace
}  // namespace vimo::shell

namespace vimo::shell {
namespace {

TEST(AppOriginTest, FileAddressesNameOneAbsolutePath) {
  struct Case {
    const char* uri;
    std::optional<std::string> path;
  };
  // Escapes are decoded to bytes, so "%C3%A9" becomes the two UTF-8 bytes of one letter. A ".."
  // segment comes back unresolved, which leaves any check of the path to the caller. A cut-off or
  // non-hex escape gives nothing.
  for (const Case& c : {
           Case{"vimo-asset://file/usr/share/icons/a.png", "/usr/share/icons/a.png"},
           Case{"vimo-asset://file/tmp/a%20b%C3%A9.svg?v=2#x", "/tmp/a b\xC3\xA9.svg"},
           Case{"vimo-asset://file/tmp/../etc/passwd", "/tmp/../etc/passwd"},  // never granted
           Case{"vimo-asset://file/a%2Fb", std::nullopt},
           Case{"vimo-asset://file/a%00b", std::nullopt},
           Case{"vimo-asset://file/a%2", std::nullopt},
           Case{"vimo-asset://file/a%zz", std::nullopt},
           Case{"vimo-asset://file/", std::nullopt},
           Case{"vimo-asset://file", std::nullopt},
           Case{"vimo-asset://filex/tmp/a.png", std::nullopt},
           Case{"vimo-asset://file@evil/tmp/a.png", std::nullopt},
           Case{"vimo-app://app/tmp/a.png", std::nullopt},
       }) {
    EXPECT_EQ(file_path_of(c.uri), c.path) << c.uri;
  }
}

}  // namespace
}  // namespace vimo::shell
