/*
 * Cuts a range of scalar values into pieces until the encodings of a piece's two ends, paired byte
 * by byte, cover exactly the values between them. Cuts fall around the surrogates, at changes of
 * encoded length and at continuation-byte boundaries. Every cut restarts the checks on the lower
 * part.
 */
#include "lib/transducer/src/automaton/utf8_sequences.h"

#include <utility>

namespace vimo::transducer {

// For 0xE9, the high bits 3 give C3 and the low six bits 0x29 give A9. Bytes past the returned
// count are left unwritten.
int encode_utf8(std::uint32_t c, std::uint8_t out[4]) {
  if (c < 0x80) {
    out[0] = static_cast<std::uint8_t>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<std::uint8_t>(0xC0 | (c >> 6));
    out[1] = static_cast<std::uint8_t>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = static_cast<std::uint8_t>(0xE0 | (c >> 12));
    out[1] = static_cast<std::uint8_t>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<std::uint8_t>(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = static_cast<std::uint8_t>(0xF0 | (c >> 18));
  out[1] = static_cast<std::uint8_t>(0x80 | ((c >> 12) & 0x3F));
  out[2] = static_cast<std::uint8_t>(0x80 | ((c >> 6) & 0x3F));
  out[3] = static_cast<std::uint8_t>(0x80 | (c & 0x3F));
  return 4;
}

std::vector<Utf8Sequence> utf8_sequences(std::uint32_t lo, std::uint32_t hi) {
  std::vector<Utf8Sequence> result;
  // A stack of pending ranges; the upper part of a split is pushed and the lower part
  // handled first, which yields the sequences in ascending order.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> stack{{lo, hi}};
  while (!stack.empty()) {
    auto [start, end] = stack.back();
    stack.pop_back();
    for (;;) {
      if (start > end) break;
      // A range that starts among the surrogates keeps only its part from 0xE000 on, if there is
      // one.
      if (start < 0xE000 && end > 0xD7FF) {  // cut out the surrogates
        if (end >= 0xE000) stack.emplace_back(0xE000, end);
        if (start > 0xD7FF) break;
        end = 0xD7FF;
        continue;
      }
      bool split = false;
      for (std::uint32_t max : {0x7Fu, 0x7FFu, 0xFFFFu}) {
        if (start <= max && max < end) {
          stack.emplace_back(max + 1, end);
          end = max;
          split = true;
          break;
        }
      }
      if (split) continue;
      if (end <= 0x7F) {
        Utf8Sequence seq;
        seq.len = 1;
        seq.ranges[0] = {static_cast<std::uint8_t>(start), static_cast<std::uint8_t>(end)};
        result.push_back(seq);
        break;
      }
      // If the ends differ above their low 6 * i bits, the last i bytes must run over all of
      // 80..BF, or pairing them would be wrong. 0xE9..0x17F is cut after 0xFF, giving C3 [A9-BF]
      // and then [C4-C5] [80-BF].
      for (int i = 1; i < 4; ++i) {
        const std::uint32_t m = (1u << (6 * i)) - 1;
        if ((start & ~m) != (end & ~m)) {
          if ((start & m) != 0) {
            stack.emplace_back((start | m) + 1, end);
            end = start | m;
            split = true;
            break;
          }
          if ((end & m) != m) {
            stack.emplace_back(end & ~m, end);
            end = (end & ~m) - 1;
            split = true;
            break;
          }
        }
      }
      if (split) continue;
      std::uint8_t a[4], b[4];
      // The length cuts above make both ends equally long, so one count serves both.
      const int n = encode_utf8(start, a);
      encode_utf8(end, b);
      Utf8Sequence seq;
      seq.len = static_cast<std::uint8_t>(n);
      for (int i = 0; i < n; ++i) seq.ranges[i] = {a[i], b[i]};
      result.push_back(seq);
      break;
    }
  }
  return result;
}

}  // namespace vimo::transducer
