/*
 * Makes each folder of a path in turn, outermost first, with mkdir itself telling whether one was
 * there already.
 */
#include "src/os/files/private_directories.h"

#include <sys/stat.h>

#include <cerrno>

namespace vimo::os {

std::error_code create_private_directories(const std::filesystem::path& dir) {
  std::filesystem::path partial;
  for (const std::filesystem::path& part : dir) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) == 0) continue;
    int error = errno;
    struct stat st;
    // A link to a folder passes too, since stat follows it.
    if (error == EEXIST && ::stat(partial.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return {error == EEXIST ? ENOTDIR : error, std::generic_category()};
  }
  return {};
}

}  // namespace vimo::os
