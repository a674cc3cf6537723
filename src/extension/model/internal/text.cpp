/*
 * Walks UTF-8 text one character at a time to check, count and trim it. It all rests on decode,
 * which gives length 0 for malformed bytes; its callers turn that 0 into invalid text, a one-byte
 * step or the end of trimming. No state is kept between calls.
 */
#include "src/extension/model/internal/text.h"

#include <cstdint>

namespace vimo::extension::detail {
namespace {

// Decodes the character at text[i]; returns its length, or 0 when malformed.
std::size_t decode(std::string_view text, std::size_t i, std::uint32_t& cp) {
  auto c = static_cast<unsigned char>(text[i]);
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  std::size_t len;
  std::uint32_t min;
  // The lead bytes 0xc0 and 0xc1 are left out because they could only encode values below 0x80,
  // which fit in one byte.
  if (c >= 0xc2 && c <= 0xdf) {
    len = 2, min = 0x80, cp = c & 0x1f;
  } else if (c >= 0xe0 && c <= 0xef) {
    len = 3, min = 0x800, cp = c & 0x0f;
  } else if (c >= 0xf0 && c <= 0xf4) {
    len = 4, min = 0x10000, cp = c & 0x07;
  } else {
    return 0;
  }
  if (text.size() - i < len) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    auto b = static_cast<unsigned char>(text[i + k]);
    if ((b & 0xc0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3f);
  }
  // Rejects overlong forms, surrogates and values past the Unicode range: 0xe0 0x80 0x80 decodes
  // to 0, below the minimum 0x800.
  if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
  return len;
}

bool is_white_space(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0d) || cp == 0x20 || cp == 0x85 || cp == 0xa0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200a) || cp == 0x2028 || cp == 0x2029 || cp == 0x202f ||
         cp == 0x205f || cp == 0x3000;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  std::uint32_t cp = 0;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len = decode(text, i, cp);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::size_t char_length(std::string_view text, std::size_t i) {
  std::uint32_t cp = 0;
  std::size_t len = decode(text, i, cp);
  // A step of at least 1 keeps count_chars moving past bad bytes. REQUIRES: i < text.size().
  return len == 0 ? 1 : len;
}

std::size_t count_chars(std::string_view bytes) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < bytes.size(); i += char_length(bytes, i)) ++n;
  return n;
}

std::string_view trim_unicode_space(std::string_view text) {
  // Leading: decode forwards.
  std::size_t begin = 0;
  std::uint32_t cp = 0;
  while (begin < text.size()) {
    std::size_t len = decode(text, begin, cp);
    if (len == 0 || !is_white_space(cp)) break;
    begin += len;
  }
  // Trailing: step back to the start of the last character and decode it.
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xc0) == 0x80) --start;
    std::size_t len = decode(text, start, cp);
    // The length must span every byte stepped over. In "a \x80" the step back lands on the space,
    // but 1 is not 2, so the stray byte stays.
    if (len != end - start || !is_white_space(cp)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace vimo::extension::detail
