// What happens when an extension is opened: `ExtensionSettings` (the manifest key
// `settings`) and the window settings of a view extension, `ViewExtensionUISettings` (the
// manifest key `ui`).
//
// The extension model only reads, copies and writes these records; the opening routine and
// the interface act on them. An absent `settings` differs from one whose `hide_before_open`
// is unset, and an absent `ui` from one holding every default. Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>

namespace vimo::extension {

struct ExtensionSettings {
  // Whether the launcher's window is hidden before the extension is opened.
  std::optional<bool> hide_before_open;
  friend bool operator==(const ExtensionSettings&, const ExtensionSettings&) = default;
};

// The booleans always hold a value (missing keys take these defaults, null is refused);
// width and height are either unset or a u32.
struct ViewExtensionUISettings {
  bool search_bar = true;
  bool filter_bar = true;
  bool footer = true;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  bool resizable = false;
  bool detachable = false;
  friend bool operator==(const ViewExtensionUISettings&, const ViewExtensionUISettings&) = default;
};

}  // namespace vimo::extension
