// Lexical path normalisation: `.` components dropped, `..` folded into the name before
// it. The file system is not consulted and the current folder is not prepended. Pure.
#pragma once

#include <string>
#include <string_view>

namespace vimo::util {

// "/a/./b/../c" gives "/a/c"; "/.." gives "/"; "../a/../.." gives "../.."; "" gives ".".
std::string path_absolute(std::string_view path);

}  // namespace vimo::util
