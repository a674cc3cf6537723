/*
 * Draws bytes from the kernel to write them as hexadecimal, and compares two texts without
 * stopping at the first difference.
 */
#include "src/util/random/random_token.h"

#include <errno.h>
#include <fmt/format.h>
#include <sys/random.h>

#include <vector>

#include "lib/common/panic.h"

namespace vimo::util {

std::string random_hex_token(std::size_t bytes) {
  std::vector<unsigned char> random(bytes);
  std::size_t filled = 0;
  // getrandom may give fewer bytes than asked, so each pass continues behind the filled part.
  while (filled < random.size()) {
    ssize_t n = ::getrandom(random.data() + filled, random.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      panic("the system's random source failed");
    }
    filled += static_cast<std::size_t>(n);
  }
  std::string token;
  token.reserve(2 * bytes);
  for (unsigned char b : random) token += fmt::format("{:02x}", b);
  return token;
}

bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  // OR keeps a difference once seen; later equal characters cannot clear it.
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace vimo::util
