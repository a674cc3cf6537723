/*
 * Starts applications and opens URIs through blocking GIO calls, turning a GError into the text of
 * the result. Each launch gets its own context from new_launch_context, released when the call
 * returns. Revealing a file asks the file manager over the session bus and falls back to opening
 * the parent folder.
 */
#include "src/os/opener/gio_opener.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <string>
#include <utility>

namespace vimo::os {
namespace {

// How long the session's file manager may take to answer.
constexpr int kFileManagerTimeoutMs = 3000;

// Owns one GObject reference.
template <class T>
struct Ref {
  // May be null. A Ref must not be copied, as both copies would release the same reference.
  T* p = nullptr;
  ~Ref() {
    if (p != nullptr) g_object_unref(p);
  }
};

// Takes ownership of the error: the message is copied before the error is freed, so the caller
// must not use it afterwards.
std::string take_message(GError* error, std::string fallback) {
  if (error == nullptr) return fallback;
  std::string text = error->message;
  g_error_free(error);
  return text;
}

}  // namespace

GioOpener::GioOpener(LaunchContextFactory launch_context)
    : launch_context_(std::move(launch_context)) {}

// The caller owns the returned reference, whether it came from the factory or from GIO.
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
  // The C call needs a terminated string, which a string_view does not promise.
  std::string text(uri);
  Ref<GAppLaunchContext> context{new_launch_context()};
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(text.c_str(), context.p, &error)) {
    return std::unexpected(take_message(error, "failed to open [" + text + "]"));
  }
  return {};
}

OpenResult GioOpener::reveal_file(std::string_view file_uri) {
  std::string uri(file_uri);
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus != nullptr) {
    const gchar* uris[] = {uri.c_str(), nullptr};
    // No error is requested: a failed or timed-out call gives a null reply and leads on to the
    // folder.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, kFileManagerTimeoutMs, nullptr, nullptr);
    g_object_unref(bus);
    if (reply != nullptr) {
      g_variant_unref(reply);
      return {};
    }
  } else {
    g_error_free(error);
  }
  Ref<GFile> file{g_file_new_for_uri(uri.c_str())};
  Ref<GFile> folder{g_file_get_parent(file.p)};
  // A URI without a parent, such as the root folder's, is opened itself.
  if (folder.p == nullptr) return open_uri(uri);
  gchar* folder_uri = g_file_get_uri(folder.p);
  OpenResult opened = open_uri(folder_uri);
  // GIO allocated this string, so it is freed here, after open_uri has used it.
  g_free(folder_uri);
  return opened;
}

}  // namespace vimo::os
