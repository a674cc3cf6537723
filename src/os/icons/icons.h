// Finding the file to show for an icon, by the freedesktop icon-theme rules: the user's
// theme, the themes it inherits, then hicolor, then the plain pixmaps folder, over
// $HOME/.icons, $XDG_DATA_HOME/icons and every $XDG_DATA_DIRS/icons. Only files a web page
// can show are returned (PNG and SVG from themes).
//
// Thread-safe: the themes' index files and folder listings are read once and cached
// behind a lock, so lookups for thousands of applications stat nothing twice. The cache
// follows the environment (a change of the data folders or the theme starts a new one);
// clear_icon_cache forgets it, for icons installed since.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vimo::os {

// A file (PNG or SVG) the page can show for an icon name or absolute path, from the
// user's icon theme (fallback hicolor), near `size` pixels. An absolute path is returned
// when it names an existing image file; a name with a path separator in it, "." or ".."
// finds nothing. A name ending in ".png", ".svg" or ".xpm" (as some desktop entries write
// it) is looked up without that ending too.
std::optional<std::filesystem::path> lookup_icon(std::string_view name_or_path, int size = 48);

// The icon file for a content (MIME) type, e.g. "text/plain", through the icon theme's
// generic names; falls back to a generic file icon.
std::optional<std::filesystem::path> icon_for_content_type(std::string_view content_type,
                                                           int size = 48);

// The icon theme to use, as the desktop's settings name it (the shell may pass its
// toolkit's setting here). Empty (the default) reads gtk-3.0/settings.ini in the
// configuration folders, else uses "Adwaita".
void set_icon_theme_name(std::string name);

// Forgets every cached theme, listing and result.
void clear_icon_cache();

}  // namespace vimo::os
