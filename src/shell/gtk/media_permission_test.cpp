/*
 * Tests the pure decisions behind the shell, without a web view or a display: who may use the
 * microphone, what permission queries answer, and how a Wayland session is recognised from two
 * environment values.
 */
#include "src/shell/gtk/media_permission.h"

#include <gtest/gtest.h>

#include "src/shell/gtk/gtk_shell.h"

namespace vimo::shell {
namespace {

TEST(MediaPermission, MicrophoneOnlyForTheApplicationsOwnPage) {
  struct Case {
    std::string_view page;
    bool audio, video, display, allowed;
  };
  const Case cases[] = {
      {"vimo-app://app/ui", true, false, false, true},
      {"vimo-app://app/ui/chat?x=1", true, false, false, true},
      {"vimo-app://app/ui", true, true, false, false},   // camera too
      {"vimo-app://app/ui", false, true, false, false},  // camera alone
      {"vimo-app://app/ui", false, false, true, false},  // the screen
      {"vimo-app://app@evil/ui", true, false, false, false},
      {"https://example.com/", true, false, false, false},
      {"", true, false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(allows_user_media(c.page, c.audio, c.video, c.display), c.allowed) << c.page;
  }
  EXPECT_TRUE(grants_permission_query("vimo-app://app", "microphone"));
  EXPECT_FALSE(grants_permission_query("vimo-app://app", "camera"));
  EXPECT_FALSE(grants_permission_query("https://example.com", "microphone"));
}

// Either value alone is enough for a yes. Null stands for an unset variable, and an empty display
// name counts the same as null.
TEST(WaylandSession, FromTheSessionTypeOrTheDisplay) {
  EXPECT_TRUE(wayland_session("wayland", nullptr));
  EXPECT_TRUE(wayland_session(nullptr, "wayland-0"));
  EXPECT_TRUE(wayland_session("x11", "wayland-0"));  // an X11 program inside Wayland
  EXPECT_FALSE(wayland_session("x11", nullptr));
  EXPECT_FALSE(wayland_session(nullptr, ""));
}

}  // namespace
}  // namespace vimo::shell
