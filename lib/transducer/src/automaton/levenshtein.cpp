#include "lib/transducer/src/automaton/levenshtein.h"

#include <algorithm>
#include <optional>
#include <unordered_map>

#include "lib/transducer/src/automaton/utf8_sequences.h"

namespace vimo::transducer {

namespace {

struct RowHash {
  std::size_t operator()(const std::vector<std::uint64_t>& row) const {
    std::uint64_t h = 14695981039346656037ull;
    for (std::uint64_t v : row) h = (h ^ v) * 1099511628211ull;
    return static_cast<std::size_t>(h);
  }
};

}  // namespace

std::vector<std::uint32_t> decode_utf8_lossy(std::string_view text) {
  std::vector<std::uint32_t> out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t i = 0;
  while (i < text.size()) {
    auto bad = check_utf8(text.substr(i));
    const std::size_t good_end = bad ? i + bad->valid_up_to : text.size();
    while (i < good_end) {
      const unsigned char b = s[i];
      int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
      std::uint32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
      for (int k = 1; k < n; ++k) c = (c << 6) | (s[i + k] & 0x3F);
      out.push_back(c);
      i += n;
    }
    if (bad) {
      out.push_back(0xFFFD);
      i += bad->error_len.value_or(static_cast<std::uint8_t>(text.size() - i));
    }
  }
  return out;
}

// Builds the DFA of one query. Row entries are 64-bit so that the cap d + 1 cannot wrap
// for any 32-bit distance.
class LevenshteinBuilder {
 public:
  using Row = std::vector<std::uint64_t>;

  LevenshteinBuilder(std::vector<std::uint32_t> query, std::uint32_t distance)
      : query_(std::move(query)), d_(distance), cap_(std::uint64_t{distance} + 1) {
    cache_.reserve(1024);
  }

  std::expected<LevenshteinAutomaton, LevenshteinBuildError> build() {
    const std::size_t m = query_.size();
    Row start(m + 1);
    for (std::size_t j = 0; j <= m; ++j) start[j] = j;
    std::vector<Row> work{start};
    std::vector<std::uint8_t> queued;
    while (!work.empty()) {
      Row r = std::move(work.back());
      work.pop_back();
      const std::uint32_t s = *cached_state(r);
      ++round_;
      auto follow = [&](const Row& next) -> std::optional<std::uint32_t> {
        auto t = cached_state(next);
        if (!t) return std::nullopt;
        if (queued.size() <= *t) queued.resize(*t + 1, 0);
        if (!queued[*t]) {
          queued[*t] = 1;
          work.push_back(next);
        }
        return t;
      };
      if (auto t = follow(step(r, std::nullopt))) add_mismatch(s, *t);
      for (std::size_t i = 0; i < m; ++i) {
        if (r[i] > d_) continue;
        if (auto t = follow(step(r, query_[i]))) add_character(s, *t, query_[i]);
      }
      if (aut_.match_.size() > LevenshteinAutomaton::kStateLimit) {
        return std::unexpected(
            LevenshteinBuildError::TooManyStates{LevenshteinAutomaton::kStateLimit});
      }
    }
    return std::move(aut_);
  }

 private:
  Row step(const Row& r, std::optional<std::uint32_t> x) const {
    const std::size_t m = query_.size();
    Row n(m + 1);
    n[0] = r[0] + 1;
    for (std::size_t i = 0; i < m; ++i) {
      const std::uint64_t cost = (x && *x == query_[i]) ? 0 : 1;
      const std::uint64_t v = std::min({n[i] + 1, r[i + 1] + 1, r[i] + cost});
      n[i + 1] = std::min(v, cap_);
    }
    return n;
  }

  bool matches(const Row& r) const { return r.back() <= d_; }
  bool can_match(const Row& r) const { return *std::min_element(r.begin(), r.end()) <= d_; }

  std::uint32_t new_state(bool match) {
    const auto id = static_cast<std::uint32_t>(aut_.match_.size());
    aut_.match_.push_back(match ? 1 : 0);
    aut_.transitions_.resize(aut_.transitions_.size() + 256, LevenshteinAutomaton::kEmpty);
    owner_.push_back(0);
    return id;
  }

  std::optional<std::uint32_t> cached_state(const Row& r) {
    if (!can_match(r)) return std::nullopt;
    if (auto it = cache_.find(r); it != cache_.end()) return it->second;
    const std::uint32_t id = new_state(matches(r));
    cache_.emplace(r, id);
    return id;
  }

  std::uint32_t& slot(std::uint32_t state, std::uint8_t byte) {
    return aut_.transitions_[std::size_t{state} * 256 + byte];
  }

  // Every character leads to `to` unless a query character claims it afterwards.
  void add_mismatch(std::uint32_t from, std::uint32_t to) {
    for (const Utf8Sequence& seq : utf8_sequences(0, 0x10FFFF)) {
      std::uint32_t f = from;
      for (int k = 0; k + 1 < seq.len; ++k) {
        const std::uint32_t t = new_state(false);
        fill(f, t, seq.ranges[k], false);
        f = t;
      }
      fill(f, to, seq.ranges[seq.len - 1], false);
    }
  }

  // The query character `c` leads from `from` to `to`. The intermediate states of its
  // leading bytes are copies of the ones found there (the mismatch paths, shared by all
  // characters with the same leading byte range) so that other characters sharing those
  // bytes keep their own targets; copies made for this row are reused in place.
  void add_character(std::uint32_t from, std::uint32_t to, std::uint32_t c) {
    std::uint8_t enc[4];
    const int n = encode_utf8(c, enc);
    std::uint32_t f = from;
    for (int k = 0; k + 1 < n; ++k) {
      std::uint32_t next = slot(f, enc[k]);
      if (next == LevenshteinAutomaton::kEmpty) {
        next = new_state(false);
        owner_[next] = round_;
      } else if (owner_[next] != round_) {
        const std::uint32_t copy = new_state(false);
        std::copy_n(aut_.transitions_.begin() + std::size_t{next} * 256, 256,
                    aut_.transitions_.begin() + std::size_t{copy} * 256);
        owner_[copy] = round_;
        next = copy;
      }
      slot(f, enc[k]) = next;
      f = next;
    }
    slot(f, enc[n - 1]) = to;
  }

  void fill(std::uint32_t from, std::uint32_t to, ByteRange range, bool overwrite) {
    for (unsigned b = range.lo; b <= range.hi; ++b) {
      std::uint32_t& s = slot(from, static_cast<std::uint8_t>(b));
      if (overwrite || s == LevenshteinAutomaton::kEmpty) s = to;
    }
  }

  std::vector<std::uint32_t> query_;
  std::uint64_t d_;
  std::uint64_t cap_;
  std::unordered_map<Row, std::uint32_t, RowHash> cache_;
  LevenshteinAutomaton aut_;
  std::vector<std::uint64_t> owner_;  // the round that made an intermediate copy, 0 for none
  std::uint64_t round_ = 0;
};

std::expected<LevenshteinAutomaton, LevenshteinBuildError> LevenshteinAutomaton::create(
    std::string_view query, std::uint32_t distance) {
  return LevenshteinBuilder(decode_utf8_lossy(query), distance).build();
}

}  // namespace vimo::transducer
