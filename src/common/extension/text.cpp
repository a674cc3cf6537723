/*
 * A decode length of 0 becomes 1, so the counting loop moves forward even on malformed bytes;
 * empty input counts as 0.
 */
#include "src/common/extension/text.h"

#include <cstdint>

#include "lib/common/utf8.h"

namespace vimo::extension::detail {
std::size_t char_length(std::string_view text, std::size_t i) {
  std::uint32_t cp = 0;
  std::size_t len = decode_utf8(text, i, cp);
  return len == 0 ? 1 : len;
}

std::size_t count_chars(std::string_view bytes) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < bytes.size(); i += char_length(bytes, i)) ++n;
  return n;
}

}  // namespace vimo::extension::detail
