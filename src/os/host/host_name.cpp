/*
 * Asks the system for the name and falls back when the call fails or the name is empty.
 */
#include "src/os/host/host_name.h"

#include <unistd.h>

#include "lib/common/utf8.h"

namespace vimo::os {

std::string host_name_or(std::string_view fallback) {
  // The last byte is kept from gethostname, so the name always ends in a zero.
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return std::string(fallback);
  return to_valid_utf8(name);
}

}  // namespace vimo::os
