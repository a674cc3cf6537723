// The web views' device permissions: voice input records the microphone through the web
// view's media capture. Only the application's own page gets it: a request for the
// microphone alone (no camera, no screen) from a view that shows the application's
// origin is allowed, and so is the listing of its audio devices; every other permission
// request (camera, screen, location, notifications, pointer lock, any other page) is
// refused. Permission queries ("microphone") answer likewise, so the page can tell that
// it may record without opening the microphone first.
//
// Cross-origin frames inside the page (view extensions) do not reach these requests: the
// web view keeps device access to the page's own origin unless a frame is let in.
//
// Private to the GTK shell; main thread only.
#pragma once

#include <string>
#include <string_view>

typedef struct _WebKitWebView WebKitWebView;

namespace vimo::shell {

// What a page at `page_uri` asking for these devices gets.
bool allows_user_media(std::string_view page_uri, bool audio, bool video, bool display);
// What a permission query named `name` ("microphone", "camera", ...) of `origin` (the
// origin's text, "vimo-app://app") answers: granted or denied.
bool grants_permission_query(std::string_view origin, std::string_view name);

// Enables media capture in the view's settings and answers its permission requests and
// queries as above; `label` names the window in the log. The view must outlive nothing.
void handle_media_permissions(WebKitWebView* view, const std::string& label);

}  // namespace vimo::shell
