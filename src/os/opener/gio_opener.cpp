#include "src/os/opener/gio_opener.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <string>
#include <utility>

namespace vimo::os {
namespace {

// Owns one GObject reference.
template <class T>
struct Ref {
  T* p = nullptr;
  ~Ref() {
    if (p != nullptr) g_object_unref(p);
  }
};

std::string take_message(GError* error, std::string fallback) {
  if (error == nullptr) return fallback;
  std::string text = error->message;
  g_error_free(error);
  return text;
}

}  // namespace

GioOpener::GioOpener(LaunchContextFactory launch_context)
    : launch_context_(std::move(launch_context)) {}

GAppLaunchContext* GioOpener::new_launch_context() const {
  GAppLaunchContext* context = launch_context_ ? launch_context_() : nullptr;
  return context != nullptr ? context : g_app_launch_context_new();
}

OpenResult GioOpener::launch_desktop_entry(const std::filesystem::path& desktop_file) {
  Ref<GDesktopAppInfo> info{g_desktop_app_info_new_from_filename(desktop_file.c_str())};
  if (info.p == nullptr) {
    return std::unexpected("[" + desktop_file.string() + "] is not a valid desktop entry");
  }
  Ref<GAppLaunchContext> context{new_launch_context()};
  GError* error = nullptr;
  if (!g_app_info_launch(G_APP_INFO(info.p), nullptr, context.p, &error)) {
    return std::unexpected(
        take_message(error, "failed to launch [" + desktop_file.string() + "]"));
  }
  return {};
}

OpenResult GioOpener::open_uri(std::string_view uri) {
  std::string text(uri);
  Ref<GAppLaunchContext> context{new_launch_context()};
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(text.c_str(), context.p, &error)) {
    return std::unexpected(take_message(error, "failed to open [" + text + "]"));
  }
  return {};
}

}  // namespace vimo::os
