// SelectionWatcher: reports text the user finished selecting in another program, from
// the X11 primary selection. While it is on, a thread of its own, on a display
// connection of its own, is told of every new owner of the primary selection (XFixes);
// once the selection has settled and no pointer button is held any more (the drag that
// selected the text has ended), it reads the selected text and hands it, with the
// pointer's position, to the handler. Selections owned by this process's own windows
// are ignored, as are empty and whitespace-only ones. While it is off nothing is watched
// and no connection is open.
//
// The handler runs on the watcher's thread and must not block for long (post the work to
// where it belongs). `set_enabled` may be called from any thread; the destructor stops the
// thread and waits for it.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace vimo::selection_monitor {

struct SelectedText {
  std::string text;       // UTF-8; malformed bytes replaced by U+FFFD
  int32_t pointer_x = 0;  // on the screen, in pixels
  int32_t pointer_y = 0;
  int32_t screen_width = 0;
  int32_t screen_height = 0;
};

// The largest selection read; a larger one is not reported.
inline constexpr std::size_t kMaxSelectionBytes = 1024 * 1024;

class SelectionWatcher {
 public:
  using Handler = std::function<void(SelectedText)>;

  explicit SelectionWatcher(Handler on_selected);
  ~SelectionWatcher();
  SelectionWatcher(const SelectionWatcher&) = delete;
  SelectionWatcher& operator=(const SelectionWatcher&) = delete;

  // Starts (true) or stops (false) watching; the same state again changes nothing. Fails,
  // staying off, when the display cannot be opened or lacks the XFixes extension.
  std::expected<void, std::string> set_enabled(bool enabled);
  bool enabled() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vimo::selection_monitor
