// Term filters for the expansions a dictionary walk cannot prune: suffix and wildcard
// matching over a stream of (term, term id) entries.
//
// Both filters are lazy: each call of next() pulls entries from the underlying stream until
// one matches or the stream ends, so kept entries come out in the stream's order (the
// dictionary's byte order). The wildcard matcher works over Unicode scalar values:
// "*" matches any run of characters (the empty one too), "?" exactly one character, any other
// character itself; there is no escape. It backtracks only to the most recent "*", so one
// match costs at most pattern length × term length and never recurses.
// Pure functions and single-thread filter objects.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vimo::engine {

// One entry of a term stream: the term's text and its term id.
struct TermEntry {
  std::string term;
  std::uint64_t term_id = 0;
};

// Pulls the next entry of a term stream; none at its end.
using TermStream = std::function<std::optional<TermEntry>()>;

enum class CaseMode : std::uint8_t { Exact, Insensitive };

// True when `term` ends with the bytes of `suffix` (byte-wise, case-sensitive).
bool term_has_suffix(std::string_view term, std::string_view suffix);

// True when the whole `term` matches the whole `pattern` (both UTF-8; a byte that is not
// UTF-8 counts as one character of its own). In Insensitive mode two different characters
// also match when their full lowercase mappings are equal.
bool wildcard_match(std::string_view pattern, std::string_view term,
                    CaseMode mode = CaseMode::Exact);

// Collapses every run of two or more "*" into one.
std::string collapse_wildcard_stars(std::string_view pattern);

class SuffixTermFilter {
 public:
  SuffixTermFilter(TermStream stream, std::string suffix)
      : stream_(std::move(stream)), suffix_(std::move(suffix)) {}
  std::optional<TermEntry> next();

 private:
  TermStream stream_;
  std::string suffix_;
};

class WildcardTermFilter {
 public:
  WildcardTermFilter(TermStream stream, std::string pattern, CaseMode mode);
  std::optional<TermEntry> next();

 private:
  TermStream stream_;
  std::vector<char32_t> pattern_;
  CaseMode mode_;
};

// filter_terms_by_suffix / filter_terms_by_wildcard.
SuffixTermFilter filter_terms_by_suffix(TermStream stream, std::string suffix);
WildcardTermFilter filter_terms_by_wildcard(TermStream stream, std::string pattern, CaseMode mode);

// A stream over a collected list of entries, in list order.
TermStream term_stream_over(std::vector<std::pair<std::string, std::uint64_t>> entries);

}  // namespace vimo::engine
