/*
 * Byte-string helpers for removing an asterisk, trimming Unicode white space and percent-encoding.
 * Only the trimming decodes characters; the others work byte by byte.
 */
#include "lib/common/strings.h"

#include <cstdint>

#include "lib/common/utf8.h"

namespace vimo {

std::string remove_last_star(std::string_view text) {
  std::string out(text);
  if (auto pos = out.rfind('*'); pos != std::string::npos) out.erase(pos, 1);
  return out;
}

namespace {

bool is_white_space(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0d) || cp == 0x20 || cp == 0x85 || cp == 0xa0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200a) || cp == 0x2028 || cp == 0x2029 || cp == 0x202f ||
         cp == 0x205f || cp == 0x3000;
}

}  // namespace

// The result is a view into the caller's buffer, so it is valid only as long as that buffer. Text
// that is all white space is used up by the first loop and gives an empty view.
std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  std::uint32_t cp = 0;
  while (begin < text.size()) {
    std::size_t len = decode_utf8(text, begin, cp);
    if (len == 0 || !is_white_space(cp)) break;
    begin += len;
  }
  // Trailing: step back to the start of the last character and decode it.
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xc0) == 0x80) --start;
    std::size_t len = decode_utf8(text, start, cp);
    // The length check catches stray continuation bytes: for a space followed by 0x80, `start`
    // backs up to the space, which decodes to 1 byte while the span is 2, so trimming stops.
    if (len != end - start || !is_white_space(cp)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

// An existing "%" is encoded too, so encoding twice changes the text: "%20" becomes "%2520".
void append_percent_encoded(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char ch : text) {
    // Where char is signed, bytes from 0x80 up would be negative and `c >> 4` would index before
    // kHex.
    auto c = static_cast<unsigned char>(ch);
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                      (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0f];
    }
  }
}

std::string percent_encode(std::string_view text) {
  std::string out;
  append_percent_encoded(out, text);
  return out;
}

}  // namespace vimo
