/*
 * Filters a stream of dictionary terms by byte suffix or by wildcard pattern, pulling entries one
 * at a time until one fits. Wildcard matching first decodes pattern and term into vectors of code
 * points, so that "?" and "*" count characters and not bytes. The filter object decodes its
 * pattern once at construction and each term as it arrives. Suffix matching stays on raw bytes.
 * Both filters take their entries from a TermStream function, which holds the position in the
 * stream; term_stream_over builds one from a list in memory.
 */
#include "lib/engine/src/dictionary/term_filters.h"

#include <memory>

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

namespace vimo::engine {
namespace {

// Bytes that do not start a valid UTF-8 sequence become values above the Unicode range,
// one per byte value, so they only ever match themselves.
constexpr char32_t kInvalidBase = 0x110000;

// Decodes strictly: a sequence that is cut short, overlong, a surrogate or above 0x10FFFF is not
// accepted. On failure the lead byte alone is emitted and decoding resumes at the next byte. So E2
// 82 followed by "a" gives three values: 0x1100E2, 0x110082 and "a".
std::vector<char32_t> decode(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    std::size_t len = b0 < 0x80           ? 1
                      : (b0 >> 5) == 0x6  ? 2
                      : (b0 >> 4) == 0xE  ? 3
                      : (b0 >> 3) == 0x1E ? 4
                                          : 0;
    // The lead byte gives the top bits, and each continuation byte adds six more. For C3 A9 that
    // is 3, then (3 << 6) | 0x29 = 0xE9.
    char32_t cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    bool ok = len != 0 && i + len <= text.size();
    for (std::size_t k = 1; ok && k < len; ++k) {
      const auto b = static_cast<unsigned char>(text[i + k]);
      if ((b & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (b & 0x3F);
    }
    // Indexed by sequence length: the smallest code point that needs that many bytes. It rejects
    // overlong forms such as C0 80, which would decode to 0 in two bytes.
    static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (ok && (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
    if (!ok) {
      out.push_back(kInvalidBase + b0);
      ++i;
      continue;
    }
    out.push_back(cp);
    i += len;
  }
  return out;
}

// The full lowercase mapping of one character, as UTF-16 (it may be several characters).
std::u16string lower_full(char32_t c) {
  // An invalid byte has no case. The cast keeps its low 16 bits, which are the byte itself, and
  // the leading 0xFFFF keeps it from equalling the mapping of a real character with that number.
  if (c >= kInvalidBase) return std::u16string(1, static_cast<char16_t>(0xFFFF)) + char16_t(c);
  UChar in[2];
  int32_t len = 0;
  UBool error = false;
  U16_APPEND(in, len, 2, static_cast<UChar32>(c), error);
  (void)error;
  UChar out[16];
  UErrorCode status = U_ZERO_ERROR;
  // The empty locale selects ICU's root rules, so results do not depend on the machine's language.
  const int32_t n = u_strToLower(out, 16, in, len, "", &status);
  if (U_FAILURE(status) || n > 16) return std::u16string(reinterpret_cast<char16_t*>(in), len);
  return std::u16string(reinterpret_cast<char16_t*>(out), n);
}

bool chars_match(char32_t pattern, char32_t text, CaseMode mode) {
  if (pattern == text) return true;
  return mode == CaseMode::Insensitive && lower_full(pattern) == lower_full(text);
}

// Greedy matching with one point of return. For "a*c" against "abcc", the first "c" matches at
// index 2 but leaves text over, so the star takes one more character and the "c" at index 3
// completes the match.
bool match_decoded(const std::vector<char32_t>& pattern, const std::vector<char32_t>& text,
                   CaseMode mode) {
  std::size_t p = 0;
  std::size_t t = 0;
  std::optional<std::size_t> star;  // pattern index of the most recent "*"
  std::size_t star_text = 0;        // text index that "*" was last tried from
  while (t < text.size()) {
    // The star test comes before the literal test, so a "*" in the pattern is a wildcard even when
    // the text holds a "*" here.
    if (p < pattern.size() && pattern[p] == U'*') {
      star = p++;
      star_text = t;
    } else if (p < pattern.size() &&
               (pattern[p] == U'?' || chars_match(pattern[p], text[t], mode))) {
      ++p;
      ++t;
    } else if (star) {
      // Mismatch after a star: let that star take one more character and retry the pattern just
      // behind it.
      p = *star + 1;
      t = ++star_text;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == U'*') ++p;
  // The text is used up, so whatever pattern is left after trailing stars needs characters that do
  // not exist.
  return p == pattern.size();
}

}  // namespace

// The size test must come first, or the subtraction would wrap around for a term shorter than the
// suffix. An empty suffix fits every term.
bool term_has_suffix(std::string_view term, std::string_view suffix) {
  return term.size() >= suffix.size() && term.substr(term.size() - suffix.size()) == suffix;
}

bool wildcard_match(std::string_view pattern, std::string_view term, CaseMode mode) {
  return match_decoded(decode(pattern), decode(term), mode);
}

// Working on bytes is enough, because "*" is ASCII and cannot occur inside a multi-byte UTF-8
// sequence. "a**b***" becomes "a*b*".
std::string collapse_wildcard_stars(std::string_view pattern) {
  std::string out;
  out.reserve(pattern.size());
  for (char c : pattern) {
    if (c == '*' && !out.empty() && out.back() == '*') continue;
    out.push_back(c);
  }
  return out;
}

std::optional<TermEntry> SuffixTermFilter::next() {
  while (auto entry = stream_()) {
    if (term_has_suffix(entry->term, suffix_)) return entry;
  }
  return std::nullopt;
}

WildcardTermFilter::WildcardTermFilter(TermStream stream, std::string pattern, CaseMode mode)
    : stream_(std::move(stream)), pattern_(decode(pattern)), mode_(mode) {}

std::optional<TermEntry> WildcardTermFilter::next() {
  while (auto entry = stream_()) {
    if (match_decoded(pattern_, decode(entry->term), mode_)) return entry;
  }
  return std::nullopt;
}

SuffixTermFilter filter_terms_by_suffix(TermStream stream, std::string suffix) {
  return SuffixTermFilter(std::move(stream), std::move(suffix));
}

WildcardTermFilter filter_terms_by_wildcard(TermStream stream, std::string pattern, CaseMode mode) {
  return WildcardTermFilter(std::move(stream), std::move(pattern), mode);
}

// List and position are held by shared pointers, so copies of the returned function advance one
// common position. Each term's text is moved out when it is delivered, which makes the stream a
// single pass.
TermStream term_stream_over(std::vector<std::pair<std::string, std::uint64_t>> entries) {
  auto shared =
      std::make_shared<std::vector<std::pair<std::string, std::uint64_t>>>(std::move(entries));
  auto next = std::make_shared<std::size_t>(0);
  return [shared, next]() -> std::optional<TermEntry> {
    if (*next == shared->size()) return std::nullopt;
    auto& [term, id] = (*shared)[(*next)++];
    return TermEntry{std::move(term), id};
  };
}

}  // namespace vimo::engine
