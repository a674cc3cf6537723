#include "lib/transducer/src/automaton/levenshtein.h"

#include <algorithm>
#include <utility>

#include "lib/transducer/src/automaton/utf8_sequences.h"

namespace vimo::transducer {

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

namespace {

// How the encodings of the characters outside the query go on after their leading byte:
// the byte range of the first continuation byte and how many continuation bytes follow it.
struct LeadRange {
  std::uint8_t lo, hi;      // leading bytes
  std::uint8_t next_lo, next_hi;  // first continuation byte
  std::uint8_t rest;        // continuation bytes (0x80-0xBF) after that one
  // Whether the first continuation byte is any continuation byte: the state after the
  // leading byte is then the one that reads rest + 1 of them.
  constexpr bool plain() const { return next_lo == 0x80 && next_hi == 0xBF; }
};
// Every scalar value above 0x7F, surrogates left out, in ascending order.
constexpr LeadRange kLeadRanges[] = {
    {0xC2, 0xDF, 0x80, 0xBF, 0}, {0xE0, 0xE0, 0xA0, 0xBF, 1}, {0xE1, 0xEC, 0x80, 0xBF, 1},
    {0xED, 0xED, 0x80, 0x9F, 1}, {0xEE, 0xEF, 0x80, 0xBF, 1}, {0xF0, 0xF0, 0x90, 0xBF, 2},
    {0xF1, 0xF3, 0x80, 0xBF, 2}, {0xF4, 0xF4, 0x80, 0x8F, 2},
};
constexpr std::size_t kLeadKinds = std::size(kLeadRanges);

}  // namespace

// Builds the DFA of one query. Row entries are 64-bit so that the cap d + 1 cannot wrap
// for any 32-bit distance. Rows live one after another in one array and are found again
// through an open-addressing table of row numbers.
class LevenshteinBuilder {
 public:
  LevenshteinBuilder(std::vector<std::uint32_t> query, std::uint32_t distance)
      : query_(std::move(query)),
        width_(query_.size() + 1),
        d_(distance),
        cap_(std::uint64_t{distance} + 1) {}

  std::expected<LevenshteinAutomaton, LevenshteinBuildError> build() {
    make_classes();
    const std::size_t m = query_.size();
    std::vector<std::uint64_t> row(width_);
    for (std::size_t j = 0; j <= m; ++j) row[j] = std::min<std::uint64_t>(j, cap_);
    // The start row can always match (its first entry is 0), so it becomes state 0.
    aut_.transitions_.reserve(64 * aut_.classes_);
    intern(row);
    std::vector<std::uint64_t> next(width_);
    std::vector<std::uint32_t> done;  // characters handled for the current row
    for (std::size_t k = 0; k < row_state_.size(); ++k) {
      std::copy_n(rows_.begin() + k * width_, width_, row.begin());
      const std::uint32_t s = row_state_[k];
      ++round_;
      if (step(row, std::nullopt, next) <= d_) add_mismatch(s, intern(next));
      done.clear();
      for (std::size_t i = 0; i < m; ++i) {
        if (row[i] > d_) continue;
        const std::uint32_t c = query_[i];
        if (std::find(done.begin(), done.end(), c) != done.end()) continue;
        done.push_back(c);
        if (step(row, c, next) <= d_) add_character(s, intern(next), c);
      }
      if (aut_.match_.size() > LevenshteinAutomaton::kStateLimit) {
        return std::unexpected(
            LevenshteinBuildError::TooManyStates{LevenshteinAutomaton::kStateLimit});
      }
    }
    list_live_bytes();
    return std::move(aut_);
  }

 private:
  static constexpr std::uint32_t kNone = LevenshteinAutomaton::kEmpty;

  // Cuts the bytes into classes: each byte of a query character's encoding alone, the
  // others at the bounds of the UTF-8 ranges that `kLeadRanges` and ASCII use.
  void make_classes() {
    std::array<bool, 257> cut{};
    auto cut_range = [&](unsigned lo, unsigned hi) { cut[lo] = cut[hi + 1] = true; };
    cut_range(0x00, 0x7F);
    for (const LeadRange& r : kLeadRanges) {
      cut_range(r.lo, r.hi);
      cut_range(r.next_lo, r.next_hi);
    }
    for (std::uint32_t c : query_) {
      std::uint8_t enc[4];
      const int n = encode_utf8(c, enc);
      for (int k = 0; k < n; ++k) cut_range(enc[k], enc[k]);
    }
    std::size_t cls = 0;
    for (unsigned b = 0; b < 256; ++b) {
      if (b > 0 && cut[b]) ++cls;
      aut_.class_of_[b] = static_cast<std::uint8_t>(cls);
    }
    aut_.classes_ = cls + 1;
  }

  // The row after reading `x` (nothing: a character outside the query); returns its
  // smallest entry.
  std::uint64_t step(const std::vector<std::uint64_t>& r, std::optional<std::uint32_t> x,
                     std::vector<std::uint64_t>& n) const {
    const std::size_t m = query_.size();
    n[0] = std::min(r[0] + 1, cap_);
    std::uint64_t least = n[0];
    for (std::size_t i = 0; i < m; ++i) {
      const std::uint64_t cost = (x && *x == query_[i]) ? 0 : 1;
      const std::uint64_t v = std::min({n[i] + 1, r[i + 1] + 1, r[i] + cost});
      n[i + 1] = std::min(v, cap_);
      least = std::min(least, n[i + 1]);
    }
    return least;
  }

  // Entries are small numbers, so every one is spread over the whole word and the sum
  // mixed again at the end: the table uses the low bits.
  static std::uint64_t hash(const std::uint64_t* row, std::size_t n) {
    std::uint64_t h = n;
    for (std::size_t i = 0; i < n; ++i) {
      h = (h ^ (row[i] * 0x9E3779B97F4A7C15ull)) * 0xBF58476D1CE4E5B9ull;
      h ^= h >> 31;
    }
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    return h ^ (h >> 33);
  }

  // The state of a row that can still match, made when new.
  std::uint32_t intern(const std::vector<std::uint64_t>& r) {
    if ((row_state_.size() + 1) * 2 > slots_.size()) grow();
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash(r.data(), width_) & mask;; i = (i + 1) & mask) {
      const std::uint32_t k = slots_[i];
      if (k == kNone) {
        slots_[i] = static_cast<std::uint32_t>(row_state_.size());
        rows_.insert(rows_.end(), r.begin(), r.end());
        const std::uint32_t s = new_state(r.back() <= d_);
        row_state_.push_back(s);
        return s;
      }
      if (std::equal(r.begin(), r.end(), rows_.begin() + std::size_t{k} * width_)) {
        return row_state_[k];
      }
    }
  }

  void grow() {
    slots_.assign(std::max<std::size_t>(64, slots_.size() * 2), kNone);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t k = 0; k < row_state_.size(); ++k) {
      std::size_t i = hash(rows_.data() + k * width_, width_) & mask;
      while (slots_[i] != kNone) i = (i + 1) & mask;
      slots_[i] = static_cast<std::uint32_t>(k);
    }
  }

  std::uint32_t new_state(bool match) {
    const auto id = static_cast<std::uint32_t>(aut_.match_.size());
    aut_.match_.push_back(match ? 1 : 0);
    aut_.transitions_.resize(aut_.transitions_.size() + aut_.classes_, kNone);
    owner_.push_back(0);
    return id;
  }

  std::uint32_t& slot(std::uint32_t state, std::uint8_t byte) {
    return aut_.transitions_[std::size_t{state} * aut_.classes_ + aut_.class_of_[byte]];
  }

  // Bytes lo..hi (whole classes) lead from `from` to `to`.
  void fill(std::uint32_t from, std::uint8_t lo, std::uint8_t hi, std::uint32_t to) {
    const std::size_t base = std::size_t{from} * aut_.classes_;
    for (std::size_t c = aut_.class_of_[lo]; c <= aut_.class_of_[hi]; ++c) {
      aut_.transitions_[base + c] = to;
    }
  }

  // The state that reads `count` continuation bytes and then goes to `to`; shared by every
  // state whose mismatches go to `to`.
  std::uint32_t continuation(std::uint32_t to, std::size_t count) {
    if (count == 0) return to;
    Chains& chains = chains_of(to);
    std::uint32_t& s = chains.rest[count - 1];
    if (s == kNone) {
      const std::uint32_t next = continuation(to, count - 1);
      s = new_state(false);
      fill(s, 0x80, 0xBF, next);
    }
    return s;
  }

  // Every character outside the query leads from `from` to `to`.
  void add_mismatch(std::uint32_t from, std::uint32_t to) {
    fill(from, 0x00, 0x7F, to);
    for (std::size_t k = 0; k < kLeadKinds; ++k) {
      const LeadRange& r = kLeadRanges[k];
      if (r.plain()) {
        fill(from, r.lo, r.hi, continuation(to, std::size_t{r.rest} + 1));
        continue;
      }
      std::uint32_t& after_lead = chains_of(to).lead[k];
      if (after_lead == kNone) {
        const std::uint32_t next = continuation(to, r.rest);
        after_lead = new_state(false);
        fill(after_lead, r.next_lo, r.next_hi, next);
      }
      fill(from, r.lo, r.hi, after_lead);
    }
  }

  // The query character `c` leads from `from` to `to`. The intermediate states of its
  // leading bytes are copies of the ones found there (the shared mismatch paths) so that
  // other characters with the same leading bytes keep their own targets; copies made for
  // this row are reused in place.
  void add_character(std::uint32_t from, std::uint32_t to, std::uint32_t c) {
    std::uint8_t enc[4];
    const int n = encode_utf8(c, enc);
    const std::size_t w = aut_.classes_;
    std::uint32_t f = from;
    for (int k = 0; k + 1 < n; ++k) {
      std::uint32_t next = slot(f, enc[k]);
      if (next == kNone) {
        next = new_state(false);
        owner_[next] = round_;
      } else if (owner_[next] != round_) {
        const std::uint32_t copy = new_state(false);
        std::copy_n(aut_.transitions_.begin() + std::size_t{next} * w, w,
                    aut_.transitions_.begin() + std::size_t{copy} * w);
        owner_[copy] = round_;
        next = copy;
      }
      slot(f, enc[k]) = next;
      f = next;
    }
    slot(f, enc[n - 1]) = to;
  }

  // Lists, for every state with at most kFewBytes bytes going on, those bytes.
  void list_live_bytes() {
    const std::size_t w = aut_.classes_;
    std::vector<std::uint16_t> first(w), size(w);
    for (unsigned b = 256; b-- > 0;) first[aut_.class_of_[b]] = static_cast<std::uint16_t>(b);
    for (unsigned b = 0; b < 256; ++b) ++size[aut_.class_of_[b]];
    aut_.live_.resize(aut_.match_.size());
    for (std::size_t s = 0; s < aut_.match_.size(); ++s) {
      const std::uint32_t* row = aut_.transitions_.data() + s * w;
      std::size_t count = 0;
      for (std::size_t c = 0; c < w && count <= LevenshteinAutomaton::kFewBytes; ++c) {
        if (row[c] != kNone) count += size[c];
      }
      if (count > LevenshteinAutomaton::kFewBytes) continue;
      LevenshteinAutomaton::Live& live = aut_.live_[s];
      live.offset = static_cast<std::uint32_t>(aut_.live_pool_.size());
      live.count = static_cast<std::uint8_t>(count);
      for (std::size_t c = 0; c < w; ++c) {
        if (row[c] == kNone) continue;
        for (unsigned k = 0; k < size[c]; ++k) {
          aut_.live_pool_.push_back(static_cast<std::uint8_t>(first[c] + k));
        }
      }
    }
  }

  struct Chains {
    std::uint32_t rest[3] = {kNone, kNone, kNone};
    std::uint32_t lead[kLeadKinds] = {kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone};
  };
  Chains& chains_of(std::uint32_t to) {
    if (chains_.size() <= to) chains_.resize(to + 1);
    return chains_[to];
  }

  std::vector<std::uint32_t> query_;
  std::size_t width_;
  std::uint64_t d_;
  std::uint64_t cap_;
  std::vector<std::uint64_t> rows_;        // row k at k * width_
  std::vector<std::uint32_t> row_state_;   // the state of row k
  std::vector<std::uint32_t> slots_;       // row numbers by hash, kNone when free
  std::vector<Chains> chains_;             // by target state
  LevenshteinAutomaton aut_;
  std::vector<std::uint64_t> owner_;  // the round that made an intermediate copy, 0 for none
  std::uint64_t round_ = 0;
};

std::expected<LevenshteinAutomaton, LevenshteinBuildError> LevenshteinAutomaton::create(
    std::string_view query, std::uint32_t distance) {
  return LevenshteinBuilder(decode_utf8_lossy(query), distance).build();
}

}  // namespace vimo::transducer
