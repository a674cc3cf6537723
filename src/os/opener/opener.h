// Opener: the operating system's part in opening a search hit. It launches an installed
// application from its desktop entry and hands a URI to the default handler of its kind
// (the browser for a web address, the mail program for mailto:, the viewer of a file's
// type), or shows a file in the file manager. Deciding what may be opened at all is the caller's (uri_policy.h); the opener
// only carries it out.
//
// The desktop program uses GioOpener (gio_opener.h); tests use RecordingOpener, so no
// real application is ever started by a test that does not mean to. Implementations may
// block (a launch waits for the program to be started, not for it to end): call them
// from the blocking pool. Any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace vimo::os {

// Success, or the system's error as a text for the user.
using OpenResult = std::expected<void, std::string>;

class Opener {
 public:
  virtual ~Opener() = default;

  // Starts the application that the desktop entry file `desktop_file` describes: its Exec
  // line split into an argument vector (never run through a shell), its field codes
  // expanded, in its working folder (Path) when it names one.
  virtual OpenResult launch_desktop_entry(const std::filesystem::path& desktop_file) = 0;

  // Opens `uri` (with its scheme, e.g. "https://…" or "file:///…") with the default
  // handler for it.
  virtual OpenResult open_uri(std::string_view uri) = 0;

  // Shows the file of `file_uri` (a file: URI) selected in the file manager; where no file
  // manager offers that, opens the folder that holds it.
  virtual OpenResult reveal_file(std::string_view file_uri) = 0;
};

}  // namespace vimo::os
