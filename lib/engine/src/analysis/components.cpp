/*
 * Cuts UTF-8 text into tokens and changes their case or drops them. The tokenizer makes one pass
 * over the bytes, keeping the start of the current run, and emits slices of the input with byte
 * offsets and rising positions. The character filter keeps the byte length, so those offsets still
 * fit the text from before filtering. The token filters change or remove a token's text and leave
 * its offsets alone, so a rewritten text may differ in length from its range.
 */
#include "lib/engine/src/analysis/components.h"

#include <array>

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace vimo::engine {
namespace {

// Evaluated at compile time to fill the ASCII table. Control characters outside 0x09 to 0x0d, such
// as 0x00 and 0x7f, are not separators and stay inside a run.
constexpr bool is_separator(char32_t c) {
  if (c <= 0x7f) {
    return (c >= 0x09 && c <= 0x0d) || c == 0x20 || (c >= 0x21 && c <= 0x2f) ||
           (c >= 0x3a && c <= 0x40) || (c >= 0x5b && c <= 0x60) || (c >= 0x7b && c <= 0x7e);
  }
  return c == 0x85 || c == 0xa0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200a) || c == 0x2028 ||
         c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

// Kana and Hangul lie outside these ranges, so they form runs like letters.
bool is_ideograph(char32_t c) {
  return (c >= 0x4e00 && c <= 0x9fff) || (c >= 0x3400 && c <= 0x4dbf) ||
         (c >= 0x20000 && c <= 0x2a6df) || (c >= 0x2a700 && c <= 0x2b73f) ||
         (c >= 0x2b740 && c <= 0x2b81f) || (c >= 0x2b820 && c <= 0x2ceaf) ||
         (c >= 0xf900 && c <= 0xfaff) || (c >= 0x2f800 && c <= 0x2fa1f);
}

// is_separator for each ASCII byte, looked up by the tokenizer's loop.
constexpr auto kAsciiSeparator = [] {
  std::array<bool, 0x80> table{};
  for (char32_t c = 0; c < 0x80; ++c) table[c] = is_separator(c);
  return table;
}();

// Decodes the character at `i`; sets `length`. A byte that does not start a valid
// sequence counts as one character of its own (it can only extend a run).
char32_t decode(std::string_view text, std::size_t i, std::size_t& length) {
  // Plain char may be signed; without the cast, bytes from 0x80 up could be negative and pass the
  // ASCII test below.
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char b0 = byte(i);
  length = 1;
  if (b0 < 0x80) return b0;
  std::size_t need;
  char32_t c;
  // 0xc0 and 0xc1 could only begin overlong forms, and lead bytes above 0xf4 would exceed
  // U+10FFFF, so they fall through to 0xfffd.
  if (b0 >= 0xc2 && b0 <= 0xdf) {
    need = 1;
    c = b0 & 0x1f;
  } else if (b0 >= 0xe0 && b0 <= 0xef) {
    need = 2;
    c = b0 & 0x0f;
  } else if (b0 >= 0xf0 && b0 <= 0xf4) {
    need = 3;
    c = b0 & 0x07;
  } else {
    return 0xfffd;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    // On a truncated or broken sequence `length` is still 1, so the caller steps over the lead
    // byte alone and looks at the next byte afresh. A separator right after a stray lead byte
    // therefore still ends the run.
    if (i + k >= text.size() || (byte(i + k) & 0xc0) != 0x80) return 0xfffd;
    // Each continuation byte adds six bits. For E4 B8 AD, c goes from 0x4 to 0x138 to 0x4e2d, and
    // `length` becomes 3.
    c = (c << 6) | (byte(i + k) & 0x3f);
  }
  length = need + 1;
  return c;
}

// The result may differ in byte length from the input, and invalid UTF-8 comes back as U+FFFD. The
// root locale keeps the mapping independent of the machine's language settings, such as the
// Turkish rules for i.
std::string icu_case(std::string_view text, bool upper) {
  icu::UnicodeString s = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  if (upper) {
    s.toUpper(icu::Locale::getRoot());
  } else {
    s.toLower(icu::Locale::getRoot());
  }
  std::string out;
  s.toUTF8String(out);
  return out;
}

}  // namespace

std::string unicode_lowercase(std::string_view text) { return icu_case(text, false); }
std::string unicode_uppercase(std::string_view text) { return icu_case(text, true); }

std::unique_ptr<Tokenizer> StandardTokenizer::clone() const {
  return std::make_unique<StandardTokenizer>(*this);
}

std::vector<Token> StandardTokenizer::tokenize(std::string_view text) const {
  std::vector<Token> tokens;
  // A guess of one token per five bytes to save reallocations; a wrong guess costs only memory or
  // time.
  if (split_ideographs_) tokens.reserve(text.size() / 5);
  tokenize_into(text, tokens);
  return tokens;
}

// Bytes from run_start up to i are the pending run. In "Hello, World!" the comma at 5 emits 0..5,
// the space at 6 finds an empty run, and the "!" at 12 emits 7..12 at position 1. Positions
// restart at 0 on each call, even when `tokens` already holds some.
void StandardTokenizer::tokenize_into(std::string_view text, std::vector<Token>& tokens) const {
  std::uint32_t position = 0;
  std::size_t run_start = 0;
  auto emit = [&](std::size_t start, std::size_t end) {
    // Adjacent separators leave an empty run, which gives no token and uses up no position.
    if (end > start) {
      tokens.emplace_back(text.substr(start, end - start), static_cast<std::uint32_t>(start),
                          static_cast<std::uint32_t>(end), position++);
    }
  };
  std::size_t i = 0;
  while (i < text.size()) {
    // ASCII, by far the most characters, by a table: a separator ends the run, any other
    // byte continues it.
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      if (kAsciiSeparator[byte]) {
        emit(run_start, i);
        run_start = i + 1;
      }
      ++i;
      continue;
    }
    std::size_t length;
    char32_t c = decode(text, i, length);
    if (is_separator(c)) {
      emit(run_start, i);
      run_start = i + length;
    } else if (split_ideographs_ && is_ideograph(c)) {
      // The pending run must go out before the ideograph to keep tokens in text order.
      emit(run_start, i);
      emit(i, i + length);
      run_start = i + length;
    }
    i += length;
  }
  // Emits a run that reaches the end of the text with no separator after it.
  emit(run_start, text.size());
}

std::unique_ptr<CharFilter> AsciiLowercaseCharFilter::clone() const {
  return std::make_unique<AsciiLowercaseCharFilter>(*this);
}

namespace {
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

// Bytes of multi-byte UTF-8 characters are 0x80 or above, so they never match A-Z and can be
// passed through one by one.
void AsciiLowercaseCharFilter::filter(std::string& text) const {
  for (char& c : text) c = ascii_lower(c);
}

void AsciiLowercaseCharFilter::filter_copy(std::string_view source, std::string& out) const {
  out.resize(source.size());
  char* to = out.data();
  for (std::size_t i = 0; i < source.size(); ++i) to[i] = ascii_lower(source[i]);
}

std::unique_ptr<TokenFilter> CaseTokenFilter::clone() const {
  return std::make_unique<CaseTokenFilter>(*this);
}

TokenFilterResult CaseTokenFilter::filter(Token& token) const {
  // set_text makes the token owned, so a second case filter in the chain takes the ASCII loop
  // below: "Àb" lowered gives "àb", and upper-casing that gives "àB".
  if (!token.is_owned()) {
    token.set_text(icu_case(token.text(), upper_));
    return {};
  }
  for (char& c : token.owned_text()) {
    if (upper_ && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper_ && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return {};
}

std::unordered_set<std::string> StopWordsTokenFilter::default_words() {
  return {"a",     "an",   "and",   "are",   "as",   "at",   "but", "by",  "for",  "if",   "in",
          "into",  "is",   "it",    "no",    "not",  "of",   "on",  "or",  "such", "that", "the",
          "their", "then", "there", "these", "they", "this", "to",  "was", "will", "with"};
}

std::unique_ptr<TokenFilter> StopWordsTokenFilter::clone() const {
  return std::make_unique<StopWordsTokenFilter>(*this);
}

// The comparison is case-sensitive and the default words are lower case, so lowering has to happen
// earlier in the pipeline for "The" to be removed.
TokenFilterResult StopWordsTokenFilter::filter(Token& token) const {
  TokenFilterResult result;
  result.removed = words_.contains(std::string(token.text()));
  return result;
}

}  // namespace vimo::engine
