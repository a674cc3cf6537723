// GioOpener: the Opener of the desktop program, over GIO. Applications are launched from
// their desktop entry as GIO does it (the Exec line parsed into an argument vector, field
// codes expanded, the Path key as the working folder, D-Bus activation where the entry
// asks for it); URIs go to the default handler registered for their scheme or, for
// files, their content type. No shell is involved anywhere.
//
// Startup notification needs the display's launch context, which only the desktop shell
// can make: it passes a factory for it; without one a plain GIO context is used and the
// launch carries no startup id. Any thread; each call blocks until the program has been
// started (not until it ends).
#pragma once

#include <functional>

#include "src/os/opener/opener.h"

typedef struct _GAppLaunchContext GAppLaunchContext;

namespace vimo::os {

class GioOpener final : public Opener {
 public:
  // Returns a new reference to the context of one launch (for example the display's, which
  // sets DESKTOP_STARTUP_ID), or null for a plain one. Called on the thread of the launch.
  using LaunchContextFactory = std::function<GAppLaunchContext*()>;

  explicit GioOpener(LaunchContextFactory launch_context = {});

  OpenResult launch_desktop_entry(const std::filesystem::path& desktop_file) override;
  OpenResult open_uri(std::string_view uri) override;
  // Asks the session's file manager (org.freedesktop.FileManager1) first.
  OpenResult reveal_file(std::string_view file_uri) override;

 private:
  GAppLaunchContext* new_launch_context() const;

  LaunchContextFactory launch_context_;
};

}  // namespace vimo::os
