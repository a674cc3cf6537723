/*
 * Converts between an ascending list of 32-bit ids and a Roaring image. The high 16 bits of an id
 * are the key of its container, and the low 16 bits are what the container stores. The writer
 * first groups the ids by key, then emits the cookie and count, the key and cardinality pairs, the
 * offsets and the container bodies. The reader goes through the same sections in that order with
 * one cursor, and reads the bodies back to back instead of jumping by the offsets. The cursor's
 * number reads do no checking, so each must follow a has call that covers it.
 */
#include "lib/engine/src/bitset/roaring_format.h"

#include <cstring>
#include <system_error>

namespace vimo::engine {
namespace {

// At 4096 ids an array takes 4096 * 2 = 8192 bytes, the same as a bitmap; above that the bitmap is
// smaller.
constexpr std::size_t kArrayLimit = 4096;
// One bit for each of the 65536 possible low halves.
constexpr std::size_t kBitmapBytes = 8192;

void put_u16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}

void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

Error invalid(std::string_view what) {
  return IoError::custom(std::string("invalid roaring bitmap: ") + std::string(what),
                         std::make_error_code(std::errc::invalid_argument));
}

// A bounds-checked little-endian cursor.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}
  // Compares with the bytes left rather than adding n to pos_, so a large n cannot overflow. The
  // subtraction holds as long as pos_ has not passed the end.
  bool has(std::size_t n) const { return bytes_.size() - pos_ >= n; }
  std::size_t pos() const { return pos_; }
  void seek(std::size_t pos) { pos_ = pos; }
  std::size_t size() const { return bytes_.size(); }
  std::uint16_t u16() {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes_.data() + pos_);
    pos_ += 2;
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
  }
  std::uint32_t u32() {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes_.data() + pos_);
    pos_ += 4;
    // Each byte is widened to unsigned first: a top byte of 128 or more, shifted by 24 as an int,
    // would not fit.
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
           (std::uint32_t{p[3]} << 24);
  }
  std::uint64_t u64() {
    // Read in its own statement, because C++ does not fix which operand of | is evaluated first.
    const std::uint64_t low = u32();
    return low | (std::uint64_t{u32()} << 32);
  }

 private:
  std::string_view bytes_;
  std::size_t pos_ = 0;
};

}  // namespace

std::string roaring_serialize(const std::vector<std::uint32_t>& ids) {
  struct Container {
    std::uint16_t key;
    // Container covers the positions begin to end - 1 in ids.
    std::size_t begin;
    std::size_t end;
  };
  std::vector<Container> containers;
  for (std::size_t i = 0; i < ids.size();) {
    // For id 70000 the key is 1 and the low half 4464. Equal keys must be neighbours in ids, or a
    // key would get two containers.
    const auto key = static_cast<std::uint16_t>(ids[i] >> 16);
    std::size_t j = i;
    while (j < ids.size() && (ids[j] >> 16) == key) ++j;
    containers.push_back({key, i, j});
    i = j;
  }
  std::string out;
  put_u32(out, kRoaringCookieNoRuns);
  put_u32(out, static_cast<std::uint32_t>(containers.size()));
  for (const auto& c : containers) {
    put_u16(out, c.key);
    // Stored minus one so that a full container of 65536 ids fits in 16 bits. No container is
    // empty, so this does not wrap.
    put_u16(out, static_cast<std::uint16_t>(c.end - c.begin - 1));
  }
  // The first body starts after 8 bytes of cookie and count and 8 per container: 4 for key and
  // cardinality, 4 for the offset.
  std::uint32_t offset = static_cast<std::uint32_t>(8 + containers.size() * 8);
  for (const auto& c : containers) {
    put_u32(out, offset);
    const std::size_t n = c.end - c.begin;
    // Must agree with the body sizes written in the last loop, or later offsets point to the wrong
    // place.
    offset += static_cast<std::uint32_t>(n <= kArrayLimit ? n * 2 : kBitmapBytes);
  }
  for (const auto& c : containers) {
    const std::size_t n = c.end - c.begin;
    if (n <= kArrayLimit) {
      for (std::size_t i = c.begin; i < c.end; ++i)
        put_u16(out, static_cast<std::uint16_t>(ids[i] & 0xFFFF));
    } else {
      std::string words(kBitmapBytes, '\0');
      for (std::size_t i = c.begin; i < c.end; ++i) {
        const std::uint16_t low = ids[i] & 0xFFFF;
        // Low half 10 sets bit 2 of byte 1. The reader, taking 8 bytes as a little-endian word,
        // finds it again as bit 10.
        words[low / 8] =
            static_cast<char>(static_cast<unsigned char>(words[low / 8]) | (1u << (low % 8)));
      }
      out += words;
    }
  }
  return out;
}

Result<std::vector<std::uint32_t>> roaring_deserialize(std::string_view bytes) {
  Reader r(bytes);
  if (!r.has(4)) return std::unexpected(invalid("missing cookie"));
  const std::uint32_t first = r.u32();
  std::uint32_t count = 0;
  std::vector<bool> is_run;
  // In the run form the upper half of the cookie carries the container count, so only the lower
  // half is compared.
  const bool has_runs = (first & 0xFFFF) == kRoaringCookieRuns;
  if (first == kRoaringCookieNoRuns) {
    if (!r.has(4)) return std::unexpected(invalid("missing container count"));
    count = r.u32();
    // There are only 65536 distinct 16-bit keys. The limit also keeps a damaged count from causing
    // huge allocations.
    if (count > 65536) return std::unexpected(invalid("too many containers"));
  } else if (has_runs) {
    count = (first >> 16) + 1;
    // One flag bit per container, rounded up to whole bytes: 9 containers need 2.
    const std::size_t run_bytes = (count + 7) / 8;
    if (!r.has(run_bytes)) return std::unexpected(invalid("truncated run flags"));
    is_run.resize(count);
    for (std::size_t i = 0; i < run_bytes; ++i) {
      const auto byte = static_cast<unsigned char>(bytes[r.pos() + i]);
      for (std::size_t b = 0; b < 8 && i * 8 + b < count; ++b) is_run[i * 8 + b] = (byte >> b) & 1;
    }
    r.seek(r.pos() + run_bytes);
  } else {
    return std::unexpected(invalid("unknown cookie"));
  }
  if (!r.has(std::size_t{count} * 4)) return std::unexpected(invalid("truncated header"));
  std::vector<std::uint16_t> keys(count);
  std::vector<std::uint32_t> cards(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    keys[i] = r.u16();
    cards[i] = std::uint32_t{r.u16()} + 1;
    // Strictly rising keys keep the ids ascending across containers and rule out a repeated key.
    if (i > 0 && keys[i] <= keys[i - 1]) return std::unexpected(invalid("keys out of order"));
  }
  // The offset table is always present without runs, and with runs from 4 containers up.
  if (!has_runs || count >= 4) {
    if (!r.has(std::size_t{count} * 4)) return std::unexpected(invalid("truncated offsets"));
    r.seek(r.pos() + std::size_t{count} * 4);
  }
  std::vector<std::uint32_t> ids;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t high = std::uint32_t{keys[i]} << 16;
    const std::size_t before = ids.size();
    if (has_runs && is_run[i]) {
      if (!r.has(2)) return std::unexpected(invalid("truncated run container"));
      const std::uint16_t runs = r.u16();
      if (!r.has(std::size_t{runs} * 4)) return std::unexpected(invalid("truncated run container"));
      // Below every possible start, so a first run may begin at 0.
      std::int64_t last = -1;
      for (std::uint16_t k = 0; k < runs; ++k) {
        const std::uint32_t start = r.u16();
        const std::uint32_t length = r.u16();
        // A run must begin after the last one ended. An end above 0xFFFF would spill into the key
        // bits.
        if (static_cast<std::int64_t>(start) <= last || start + length > 0xFFFF)
          return std::unexpected(invalid("bad run"));
        // The length counts the ids after the start: start 10 and length 2 give 10, 11 and 12.
        for (std::uint32_t v = start; v <= start + length; ++v) ids.push_back(high | v);
        last = start + length;
      }
    } else if (cards[i] <= kArrayLimit) {
      if (!r.has(std::size_t{cards[i]} * 2))
        return std::unexpected(invalid("truncated array container"));
      std::int64_t last = -1;
      for (std::uint32_t k = 0; k < cards[i]; ++k) {
        const std::uint16_t low = r.u16();
        if (static_cast<std::int64_t>(low) <= last)
          return std::unexpected(invalid("array values out of order"));
        last = low;
        ids.push_back(high | low);
      }
    } else {
      if (!r.has(kBitmapBytes)) return std::unexpected(invalid("truncated bitmap container"));
      for (std::uint32_t w = 0; w < kBitmapBytes / 8; ++w) {
        std::uint64_t word = r.u64();
        while (word != 0) {
          const int bit = __builtin_ctzll(word);
          // Bit 5 of word 3 is low half 3 * 64 + 5 = 197.
          ids.push_back(high | (w * 64 + static_cast<std::uint32_t>(bit)));
          // Clears the lowest set bit, so the loop runs once per id and ends at zero, for which
          // the bit count above is undefined.
          word &= word - 1;
        }
      }
    }
    // An array container meets this by construction; for a bitmap it compares the bits found with
    // the cardinality in the header.
    if (!(has_runs && is_run[i]) && ids.size() - before != cards[i])
      return std::unexpected(invalid("container cardinality mismatch"));
  }
  return ids;
}

}  // namespace vimo::engine
