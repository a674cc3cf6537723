// Text analysis: character filters, a tokenizer and token filters, put together as an
// Analyzer, and the AnalyzerRegistry that holds them by name.
//
// Components hold no state between calls, so one analyzer serves any number of texts and
// may be shared by threads that only read it. The registry is filled once at start-up and
// only read afterwards; registering replaces an entry of the same name.
#pragma once

#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lib/engine/src/analysis/token.h"

namespace vimo::engine {

class CharFilter {
 public:
  virtual ~CharFilter() = default;
  virtual std::unique_ptr<CharFilter> clone() const = 0;
  // Rewrites the whole text in place; byte offsets must not change.
  virtual void filter(std::string& text) const = 0;
  // `out` becomes `source` filtered: what assigning it and filtering in place gives, which is
  // what this default does; a filter may do both in one pass.
  virtual void filter_copy(std::string_view source, std::string& out) const {
    out.assign(source);
    filter(out);
  }
};

class Tokenizer {
 public:
  virtual ~Tokenizer() = default;
  virtual std::unique_ptr<Tokenizer> clone() const = 0;
  // Cuts `text` into tokens that borrow from it.
  virtual std::vector<Token> tokenize(std::string_view text) const = 0;
  // The same, appended to `out`, whose capacity a caller analysing many texts keeps.
  virtual void tokenize_into(std::string_view text, std::vector<Token>& out) const {
    std::vector<Token> tokens = tokenize(text);
    out.insert(out.end(), std::make_move_iterator(tokens.begin()),
               std::make_move_iterator(tokens.end()));
  }
};

struct TokenFilterResult {
  bool removed = false;
  // Further tokens, queued behind the current ones; they pass through every filter.
  std::vector<Token> extra;
};

class TokenFilter {
 public:
  virtual ~TokenFilter() = default;
  virtual std::unique_ptr<TokenFilter> clone() const = 0;
  // Removes `token`, or keeps it (possibly rewritten) and may add further tokens.
  virtual TokenFilterResult filter(Token& token) const = 0;
};

class Analyzer {
 public:
  Analyzer(std::vector<std::unique_ptr<CharFilter>> char_filters,
           std::unique_ptr<Tokenizer> tokenizer,
           std::vector<std::unique_ptr<TokenFilter>> token_filters);
  Analyzer(const Analyzer& other);
  Analyzer& operator=(const Analyzer& other);
  Analyzer(Analyzer&&) = default;
  Analyzer& operator=(Analyzer&&) = default;

  // Runs the character filters over `text` (in place), tokenizes it and passes every token
  // through the token filters. The tokens borrow from `text`: keep it alive and unchanged
  // while they are used. Cannot fail.
  std::vector<Token> analyze(std::string& text) const;
  // The same into `out` (cleared first), so that a caller analysing many texts reuses its
  // capacity.
  void analyze(std::string& text, std::vector<Token>& out) const;
  // Analyses a copy of `source` made in `text` (the tokens borrow from `text`): the same as
  // assigning it and calling analyze, with the copy and the first character filter in one pass.
  void analyze_copy(std::string_view source, std::string& text, std::vector<Token>& out) const;

 private:
  // Tokenizes the filtered `text` into `out` (cleared first) and runs the token filters.
  void tokenize_filtered(const std::string& text, std::vector<Token>& out) const;

  std::vector<std::unique_ptr<CharFilter>> char_filters_;
  std::unique_ptr<Tokenizer> tokenizer_;
  std::vector<std::unique_ptr<TokenFilter>> token_filters_;
};

class AnalyzerRegistry {
 public:
  // A registry with the built-ins: tokenizers "standard" and "whitespace"; character filter
  // "lowercase"; token filters "lowercase", "uppercase" and "stopwords"; analyzers
  // "whitespace" and "standard".
  AnalyzerRegistry();

  // None when the name is unknown; the caller turns that into its own failure.
  const Analyzer* analyzer_by_name(std::string_view name) const;

  // Fresh copies of components; nullptr when the name is unknown.
  std::unique_ptr<CharFilter> char_filter_by_name(std::string_view name) const;
  std::unique_ptr<Tokenizer> tokenizer_by_name(std::string_view name) const;
  std::unique_ptr<TokenFilter> token_filter_by_name(std::string_view name) const;

  void register_char_filter(std::string name, std::unique_ptr<CharFilter> filter);
  void register_tokenizer(std::string name, std::unique_ptr<Tokenizer> tokenizer);
  void register_token_filter(std::string name, std::unique_ptr<TokenFilter> filter);
  void register_analyzer(std::string name, Analyzer analyzer);

 private:
  template <class T>
  using Map = std::unordered_map<std::string, T>;
  Map<std::unique_ptr<CharFilter>> char_filters_;
  Map<std::unique_ptr<Tokenizer>> tokenizers_;
  Map<std::unique_ptr<TokenFilter>> token_filters_;
  Map<std::unique_ptr<Analyzer>> analyzers_;
};

// The analyzer used when a field or query names none.
inline constexpr std::string_view kDefaultAnalyzer = "standard";

}  // namespace vimo::engine
