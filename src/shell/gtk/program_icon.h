// The program's icon, built into it: the icon of every window, and the two one-colour
// forms the tray shows on light and on dark panels.
//
// Any thread; each call returns a new image the caller unrefs.
#pragma once

typedef struct _GdkPixbuf GdkPixbuf;

namespace vimo::shell {

inline constexpr int kProgramIconSize = 32;

GdkPixbuf* program_icon();
// The tray's form of the icon: white for a dark panel, black for a light one.
GdkPixbuf* tray_icon(bool dark_panel);

}  // namespace vimo::shell
