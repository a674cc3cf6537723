// Screenshots on X11: the monitors and the visible top-level windows, captured from the
// root window (what the user sees there, other windows above it included) and saved as
// PNG files in a folder of the program's cache.
//
// Captures are named "capture-<run>-<n>.png"; the files of earlier runs are removed when
// the shell starts (`remove_old_captures`, on the blocking pool, while this run may
// already capture): the pages upload a capture as soon as it is made.
//
// Private to the GTK shell; main thread only (it talks to the display GDK opened), except
// where a function says otherwise.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "src/ports/shell_operations.h"

typedef struct _GdkPixbuf GdkPixbuf;

namespace vimo::shell {

// The rectangle of the root window a target shows, in the display's pixels.
struct CaptureArea {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// The monitors by index, named by model and place.
std::vector<CaptureTarget> capture_monitors();
// The visible top-level windows that have a name, topmost last; with `exclude_pid`, not
// those of that process (the program's own windows).
std::vector<CaptureTarget> capture_windows(std::optional<pid_t> exclude_pid);

// The part of the screen a target covers, clipped to the screen; an error when the
// target is not listed now or is entirely off screen.
ShellResult<CaptureArea> capture_area(CaptureKind kind, uint64_t id,
                                      std::optional<pid_t> exclude_pid);

// The pixels of the root window in `area` (caller unrefs), or an error.
ShellResult<GdkPixbuf*> grab_screen(const CaptureArea& area);
ShellResult<std::string> encode_png(GdkPixbuf* image);

// Writes `image` as a new capture file of `folder` (made, owner only, when missing) and
// answers its path. Any thread; does not take `image`.
ShellResult<std::string> save_capture(const std::filesystem::path& folder, GdkPixbuf* image);

class ScreenCapture {
 public:
  // `folder` need not exist; it is made at the first capture.
  explicit ScreenCapture(std::filesystem::path folder) : folder_(std::move(folder)) {}

  // Reads the target's pixels (the main thread's part of a capture), excluding the
  // windows of this process from the targets.
  ShellResult<std::shared_ptr<CapturedImage>> grab(CaptureKind kind, uint64_t id);
  // Reads and saves at once: the answer is the file's path.
  ShellResult<std::string> capture(CaptureKind kind, uint64_t id);
  // Removes the captures earlier runs left behind, and the temporary files of interrupted
  // writes; other files, and this run's captures and writes, are left alone. Any thread.
  void remove_old_captures() const;

 private:
  std::filesystem::path folder_;
};

}  // namespace vimo::shell
