#include "lib/transducer/src/automaton/levenshtein.h"

#include <algorithm>
#include <cstring>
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

// Builds the DFA of one query. Row entries are capped at d + 1, so a byte holds them for the
// usual small distances (`Entry` is then std::uint8_t) and 64 bits for any 32-bit distance.
// Rows live one after another in one array and are found again through an open-addressing
// table of row numbers.
template <class Entry>
class LevenshteinBuilder {
 public:
  LevenshteinBuilder(std::vector<std::uint32_t> query, std::uint32_t distance,
                     LevenshteinAutomaton::LiveBytes live)
      : live_bytes_(live),
        query_(std::move(query)),
        width_(query_.size() + 1),
        d_(static_cast<Entry>(distance)),
        cap_(static_cast<Entry>(std::uint64_t{distance} + 1)),
        scratch_(scratch()),
        rows_(scratch_.rows),
        trans_(scratch_.trans),
        row_state_(scratch_.row_state),
        slots_(scratch_.slots),
        chains_(scratch_.chains),
        owner_(scratch_.owner) {
    scratch_.clear();
  }
  ~LevenshteinBuilder() { scratch_.trim(); }
  LevenshteinBuilder(const LevenshteinBuilder&) = delete;
  LevenshteinBuilder& operator=(const LevenshteinBuilder&) = delete;

  std::expected<LevenshteinAutomaton, LevenshteinBuildError> build() {
    make_classes();
    const std::size_t m = query_.size();
    std::vector<Entry> row(width_);
    for (std::size_t j = 0; j <= m; ++j)
      row[j] = static_cast<Entry>(std::min<std::uint64_t>(j, cap_));
    // The start row can always match (its first entry is 0), so it becomes state 0.
    trans_.reserve(64 * aut_.classes_);
    // Room for the rows of the usual words up front: growing rehashes every row.
    slots_.assign(512, kNone);
    intern(row);
    std::vector<Entry> next(width_);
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
    if (live_bytes_ == LevenshteinAutomaton::LiveBytes::kList) list_live_bytes();
    // kNone narrows to kEmpty; every state number is below kStateLimit.
    aut_.transitions_.assign(trans_.begin(), trans_.end());
    return std::move(aut_);
  }

 private:
  static constexpr std::uint32_t kNone = ~std::uint32_t{0};
  static_assert(static_cast<std::uint16_t>(kNone) == LevenshteinAutomaton::kEmpty);

  struct Chains {
    std::uint32_t rest[3] = {kNone, kNone, kNone};
    std::uint32_t lead[kLeadKinds] = {kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone};
  };

  // The working arrays, kept by the thread from one build to the next: a build then grows
  // none of them again and touches no fresh memory (growing them cost more than the
  // rows' arithmetic). Arrays a large build left larger than kKeepBytes are let go.
  struct Scratch {
    static constexpr std::size_t kKeepBytes = std::size_t{1} << 20;
    std::vector<Entry> rows;               // row k at k * width_
    std::vector<std::uint32_t> trans;      // the automaton's transitions while it grows
    std::vector<std::uint32_t> row_state;  // the state of row k
    std::vector<std::uint32_t> slots;      // row numbers by hash, kNone when free
    std::vector<Chains> chains;            // by target state
    std::vector<std::uint64_t> owner;      // the round that made an intermediate copy
    void clear() {
      rows.clear();
      trans.clear();
      row_state.clear();
      slots.clear();
      chains.clear();
      owner.clear();
    }
    template <class V>
    static void trim(V& v) {
      if (v.capacity() * sizeof(typename V::value_type) > kKeepBytes) V().swap(v);
    }
    void trim() {
      trim(rows);
      trim(trans);
      trim(row_state);
      trim(slots);
      trim(chains);
      trim(owner);
    }
  };
  static Scratch& scratch() {
    thread_local Scratch s;
    return s;
  }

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
  // Computed in 64 bits and stored capped, so the cap is all an entry must hold.
  std::uint64_t step(const std::vector<Entry>& r, std::optional<std::uint32_t> x,
                     std::vector<Entry>& n) const {
    const std::size_t m = query_.size();
    const std::uint64_t cap = cap_;
    n[0] = static_cast<Entry>(std::min<std::uint64_t>(std::uint64_t{r[0]} + 1, cap));
    std::uint64_t least = n[0];
    for (std::size_t i = 0; i < m; ++i) {
      const std::uint64_t cost = (x && *x == query_[i]) ? 0 : 1;
      const std::uint64_t v = std::min(
          {std::uint64_t{n[i]} + 1, std::uint64_t{r[i + 1]} + 1, std::uint64_t{r[i]} + cost});
      n[i + 1] = static_cast<Entry>(std::min(v, cap));
      least = std::min<std::uint64_t>(least, n[i + 1]);
    }
    return least;
  }

  // Hashes a row's bytes eight at a time; the entries are small numbers, so every word is
  // spread over the whole hash and the sum mixed again at the end: the table uses the low
  // bits.
  static std::uint64_t hash(const Entry* row, std::size_t n) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(row);
    const std::size_t size = n * sizeof(Entry);
    std::uint64_t h = n;
    for (std::size_t i = 0; i < size; i += 8) {
      std::uint64_t word = 0;
      std::memcpy(&word, bytes + i, std::min<std::size_t>(8, size - i));
      h = (h ^ (word * 0x9E3779B97F4A7C15ull)) * 0xBF58476D1CE4E5B9ull;
      h ^= h >> 31;
    }
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    return h ^ (h >> 33);
  }

  // The state of a row that can still match, made when new.
  std::uint32_t intern(const std::vector<Entry>& r) {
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
    trans_.resize(trans_.size() + aut_.classes_, kNone);
    owner_.push_back(0);
    return id;
  }

  std::uint32_t& slot(std::uint32_t state, std::uint8_t byte) {
    return trans_[std::size_t{state} * aut_.classes_ + aut_.class_of_[byte]];
  }

  // Bytes lo..hi (whole classes) lead from `from` to `to`.
  void fill(std::uint32_t from, std::uint8_t lo, std::uint8_t hi, std::uint32_t to) {
    const std::size_t base = std::size_t{from} * aut_.classes_;
    for (std::size_t c = aut_.class_of_[lo]; c <= aut_.class_of_[hi]; ++c) {
      trans_[base + c] = to;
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
        std::copy_n(trans_.begin() + std::size_t{next} * w, w,
                    trans_.begin() + std::size_t{copy} * w);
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
      const std::uint32_t* row = trans_.data() + s * w;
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

  Chains& chains_of(std::uint32_t to) {
    if (chains_.size() <= to) chains_.resize(to + 1);
    return chains_[to];
  }

  LevenshteinAutomaton::LiveBytes live_bytes_;
  std::vector<std::uint32_t> query_;
  std::size_t width_;
  Entry d_;
  Entry cap_;
  Scratch& scratch_;
  std::vector<Entry>& rows_;
  std::vector<std::uint32_t>& trans_;
  std::vector<std::uint32_t>& row_state_;
  std::vector<std::uint32_t>& slots_;
  std::vector<Chains>& chains_;
  LevenshteinAutomaton aut_;
  std::vector<std::uint64_t>& owner_;  // 0 for none
  std::uint64_t round_ = 0;
};

std::expected<LevenshteinAutomaton, LevenshteinBuildError> LevenshteinAutomaton::create(
    std::string_view query, std::uint32_t distance, LiveBytes live) {
  // Bytes hold the cap d + 1 of every distance below 255.
  if (distance < 0xFF)
    return LevenshteinBuilder<std::uint8_t>(decode_utf8_lossy(query), distance, live).build();
  return LevenshteinBuilder<std::uint64_t>(decode_utf8_lossy(query), distance, live).build();
}

}  // namespace vimo::transducer
