// The built-in analysis components. Stateless apart from the stop-word set; any thread.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

#include "lib/engine/src/analysis/analyzer.h"

namespace vimo::engine {

// Cuts at white space and ASCII punctuation/symbols; with `split_ideographs` ("standard")
// every CJK ideograph is a token of its own, without it ("whitespace") ideographs are
// ordinary characters of a run.
class StandardTokenizer final : public Tokenizer {
 public:
  explicit StandardTokenizer(bool split_ideographs = true) : split_ideographs_(split_ideographs) {}
  std::unique_ptr<Tokenizer> clone() const override;
  std::vector<Token> tokenize(std::string_view text) const override;
  void tokenize_into(std::string_view text, std::vector<Token>& out) const override;

 private:
  bool split_ideographs_;
};

// Lowers ASCII capitals A-Z in place; other characters stay.
class AsciiLowercaseCharFilter final : public CharFilter {
 public:
  std::unique_ptr<CharFilter> clone() const override;
  void filter(std::string& text) const override;
  void filter_copy(std::string_view source, std::string& out) const override;
};

// Full Unicode case mapping of a borrowed token; ASCII-only mapping of an owned one.
class CaseTokenFilter final : public TokenFilter {
 public:
  explicit CaseTokenFilter(bool upper) : upper_(upper) {}
  std::unique_ptr<TokenFilter> clone() const override;
  TokenFilterResult filter(Token& token) const override;

 private:
  bool upper_;
};

// Removes tokens whose text is one of the words, compared byte for byte.
class StopWordsTokenFilter final : public TokenFilter {
 public:
  explicit StopWordsTokenFilter(std::unordered_set<std::string> words) : words_(std::move(words)) {}
  // The 32 English stop words.
  static std::unordered_set<std::string> default_words();
  std::unique_ptr<TokenFilter> clone() const override;
  TokenFilterResult filter(Token& token) const override;

 private:
  std::unordered_set<std::string> words_;
};

// Full Unicode lower/upper case of a UTF-8 text (root locale).
std::string unicode_lowercase(std::string_view text);
std::string unicode_uppercase(std::string_view text);

}  // namespace vimo::engine
