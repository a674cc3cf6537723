// The metadata of one local file as the pages read it (the attachment list shows the
// name, the size and the extension), read through GIO without opening the file.
//
//   {name, path, extname, size, isFile, isDir, isSymlink, isExist,
//    createdAt?, modifiedAt?, accessedAt?}
//
// `size` is in bytes; times are milliseconds since the epoch, left out where the file
// system keeps none; `extname` is the text after the name's last dot ("" for none or a
// leading dot only). A link is described by its target, `isSymlink` telling that it
// is one. Any thread; may block on a slow file system.
#pragma once

#include <expected>
#include <string>

#include "lib/json/value.h"

namespace vimo::shell {

// REQUIRES: nothing; a relative or missing path is an error value.
std::expected<json::Value, std::string> file_metadata(const std::string& path);

// The extension of a file name as `extname` gives it.
std::string file_extension(std::string_view name);

}  // namespace vimo::shell
