// The icon of a file in the search box. `file_icon_name` gives the interface's own icon
// name for a path (a folder, or a kind of file by its extension); `file_icon` prefers the
// icon theme's picture for the file's content type and falls back to that name. Pure
// functions over the path and the disk; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vimo::extension::file_search {

// "font_file_folder" for an existing folder; otherwise the name for the path's lower-cased
// extension ("font_file_image" for photo.JPG), "font_file_unknown" when it has none
// (.bashrc, README) or an unknown one (archive.tar.xz). Never fails.
std::string file_icon_name(std::string_view path);

// The icon theme's file for `media_type` (a folder's type when the path is a folder),
// else `file_icon_name(path)`.
std::string file_icon(std::string_view path, const std::optional<std::string>& media_type);

}  // namespace vimo::extension::file_search
