/*
 * Builds the display text of transducer errors and holds the UTF-8 check it relies on.
 * `check_utf8` reports the first bad sequence, and `display_key` uses that answer to show a key as
 * text or as a list of byte values. The fault's `to_string` picks a message by the record held,
 * passing keys through `display_key`, so messages stay readable for arbitrary key bytes.
 */
#include "lib/transducer/error.h"

#include <fmt/format.h>

#include "lib/common/overloaded.h"

namespace vimo::transducer {

// Scans once, with `i` at the start of a sequence on each round; all bytes before it have passed,
// which is why `i` is returned as `valid_up_to`.
std::optional<Utf8DecodeError> check_utf8(std::string_view bytes) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char b = s[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    std::size_t width;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    // C0 and C1 are left out because they could only encode characters that fit in one byte.
    if (b >= 0xC2 && b <= 0xDF) {
      width = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      width = 3;
      // Below A0 the character would fit in two bytes; after ED, anything above 9F would be a
      // surrogate.
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      width = 4;
      // Below 90 the character would fit in three bytes; after F4, anything above 8F would pass
      // U+10FFFF.
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      return Utf8DecodeError{i, 1};
    }
    for (std::size_t k = 1; k < width; ++k) {
      // What is there is a valid beginning, so no length is given: E2 82 alone yields index 0 and
      // no `error_len`.
      if (i + k >= n) return Utf8DecodeError{i, std::nullopt};
      const unsigned char c = s[i + k];
      const unsigned char l = k == 1 ? lo : 0x80;
      const unsigned char h = k == 1 ? hi : 0xBF;
      // `k` counts the bytes accepted before the offending one, which is left out so that a caller
      // can resume on it. E2 82 41 gives length 2, and 41 is then read as a character of its own.
      if (c < l || c > h) return Utf8DecodeError{i, static_cast<std::uint8_t>(k)};
    }
    i += width;
  }
  return std::nullopt;
}

std::string Utf8DecodeError::to_string() const {
  if (error_len) {
    return fmt::format("invalid utf-8 sequence of {} bytes from index {}", *error_len, valid_up_to);
  }
  return fmt::format("incomplete utf-8 byte sequence from index {}", valid_up_to);
}

std::string display_key(std::string_view bytes) {
  // An empty optional means valid, so the negation selects the text form; an empty key passes too
  // and shows as nothing.
  if (!check_utf8(bytes)) return std::string(bytes);
  std::string out = "[";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) out += ", ";
    // The cast keeps bytes above 7F from printing as negative numbers where char is signed: 61 FF
    // becomes [97, 255].
    out += fmt::format("{}", static_cast<unsigned char>(bytes[i]));
  }
  out += "]";
  return out;
}

std::string TransducerFault::to_string() const {
  // The visitor needs a lambda for each record type, and all must return std::string; a new record
  // without one fails to compile.
  return std::visit(
      Overloaded{
          [](const UnsupportedVersion& e) {
            return fmt::format(
                "Error opening FST: expected API version {}, got API version {}. The data is "
                "either not an FST or was written by a different version of the format's "
                "library; change the library or rebuild the FST.",
                e.expected, e.got);
          },
          [](const InvalidFormat& e) {
            return fmt::format(
                "Error opening FST with size {} bytes: An unknown error occurred. This usually "
                "means you're trying to read data that isn't actually an encoded FST.",
                e.size);
          },
          [](const ChecksumMismatch& e) {
            return fmt::format("FST verification failed: expected checksum of {} but got {}",
                               e.expected, e.got);
          },
          [](const ChecksumMissing&) {
            return std::string("FST verification failed: FST does not contain a checksum");
          },
          [](const DuplicateKey& e) {
            return fmt::format("Error inserting duplicate key: '{}'.", display_key(e.got));
          },
          [](const OutOfOrderKey& e) {
            return fmt::format(
                "Error inserting out-of-order key: '{}'. (Previous key was '{}'.) Keys must be "
                "inserted in lexicographic order.",
                display_key(e.got), display_key(e.previous));
          },
          [](const WrongType& e) {
            return fmt::format("Error opening FST: expected type '{}', got type '{}'.", e.expected,
                               e.got);
          },
          [](const KeyNotUtf8& e) { return e.error.to_string(); },
      },
      value());
}

std::string LevenshteinBuildError::to_string() const {
  return fmt::format("Levenshtein automaton exceeds size limit of {} states", value_.limit);
}

}  // namespace vimo::transducer
