/*
 * Answers a web view's permission requests and permission-state queries through two signal
 * handlers, each of which leaves the decision on the microphone to a pure function. Requests are
 * judged by the view's current URI, queries by the security origin they carry. Both handlers
 * settle what they receive at once and return TRUE, so no request stays pending and WebKit's
 * default handling does not run.
 */
#include "src/shell/gtk/media_permission.h"

#include <webkit2/webkit2.h>

#include "src/shell/gtk/app_origin.h"
#include "src/util/logging/log.h"

VIMO_LOG_TARGET("vimo_lib::shell::gtk");

namespace vimo::shell {
namespace {

// The label outlives the signal handlers: freed with the last of them.
gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request,
                               gpointer data) {
  const auto* label = static_cast<const std::string*>(data);
  // The URI can be null, and a string_view must not be built from a null pointer; the empty page
  // used instead is refused.
  const char* uri = webkit_web_view_get_uri(view);
  std::string_view page = uri != nullptr ? uri : "";
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    // One request can name several devices, so all three flags are passed on: audio together with
    // video is refused as a whole, not cut down to audio.
    bool allow = allows_user_media(page, webkit_user_media_permission_is_for_audio_device(media),
                                   webkit_user_media_permission_is_for_video_device(media),
                                   webkit_user_media_permission_is_for_display_device(media));
    LOG_INFO("the microphone request of window [{}] is {}", *label, allow ? "allowed" : "refused");
    if (allow) {
      webkit_permission_request_allow(request);
    } else {
      webkit_permission_request_deny(request);
    }
    return TRUE;
  }
  // Device listing is a request type of its own. From another page it falls through to the refusal
  // below.
  if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request) && is_app_origin(page)) {
    webkit_permission_request_allow(request);
    return TRUE;
  }
  LOG_DEBUG("refused a permission request of window [{}]", *label);
  webkit_permission_request_deny(request);
  return TRUE;
}

gboolean on_permission_query(WebKitWebView*, WebKitPermissionStateQuery* query, gpointer) {
  WebKitSecurityOrigin* origin = webkit_permission_state_query_get_security_origin(query);
  gchar* text = origin != nullptr ? webkit_security_origin_to_string(origin) : nullptr;
  const char* name = webkit_permission_state_query_get_name(query);
  // A missing origin, origin text or name counts as denied. The text is freed only after this
  // comparison has read it.
  bool granted = text != nullptr && name != nullptr && grants_permission_query(text, name);
  g_free(text);
  webkit_permission_state_query_finish(
      query, granted ? WEBKIT_PERMISSION_STATE_GRANTED : WEBKIT_PERMISSION_STATE_DENIED);
  return TRUE;
}

}  // namespace

bool allows_user_media(std::string_view page_uri, bool audio, bool video, bool display) {
  return audio && !video && !display && is_app_origin(page_uri);
}

bool grants_permission_query(std::string_view origin, std::string_view name) {
  // An origin has no path, so whole strings are compared here, unlike the page URI above.
  return name == "microphone" && origin == kAppOrigin;
}

void handle_media_permissions(WebKitWebView* view, const std::string& label) {
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_media_stream(settings, TRUE);
  // The handler gets its own copy of the label, so the caller's string may go away; the closure's
  // destroy callback deletes the copy on disconnection.
  g_signal_connect_data(
      view, "permission-request", G_CALLBACK(on_permission_request), new std::string(label),
      [](gpointer data, GClosure*) { delete static_cast<std::string*>(data); }, GConnectFlags{});
  g_signal_connect(view, "query-permission-state", G_CALLBACK(on_permission_query), nullptr);
}

}  // namespace vimo::shell
