/*
 * Runs a text through character filters, one tokenizer and a chain of token filters, and stores
 * named components from which such pipelines are built. The public analyze calls differ in how
 * they prepare the caller's text buffer; each ends in tokenize_filtered, which expects text that
 * has already been filtered. Lookups of components in the registry give clones, so a pipeline owns
 * its parts, while a lookup of an analyzer gives a pointer to the registry's own object.
 */
#include "lib/engine/src/analysis/analyzer.h"

#include <deque>

#include "lib/engine/src/analysis/components.h"

namespace vimo::engine {
namespace {

template <class T>
std::vector<std::unique_ptr<T>> clone_all(const std::vector<std::unique_ptr<T>>& items) {
  std::vector<std::unique_ptr<T>> out;
  out.reserve(items.size());
  for (const auto& item : items) out.push_back(item->clone());
  return out;
}

// The return type is taken from the map's own clone(), so one template serves the three component
// maps. The key is copied into a std::string because these maps hash std::string and cannot look
// up a string_view directly.
template <class Map>
auto clone_by_name(const Map& map, std::string_view name)
    -> decltype(map.begin()->second->clone()) {
  auto it = map.find(std::string(name));
  if (it == map.end()) return nullptr;
  return it->second->clone();
}

}  // namespace

Analyzer::Analyzer(std::vector<std::unique_ptr<CharFilter>> char_filters,
                   std::unique_ptr<Tokenizer> tokenizer,
                   std::vector<std::unique_ptr<TokenFilter>> token_filters)
    : char_filters_(std::move(char_filters)),
      tokenizer_(std::move(tokenizer)),
      token_filters_(std::move(token_filters)) {}

// The tokenizer is dereferenced unchecked, so an analyzer that has been moved from must not be
// copied.
Analyzer::Analyzer(const Analyzer& other)
    : char_filters_(clone_all(other.char_filters_)),
      tokenizer_(other.tokenizer_->clone()),
      token_filters_(clone_all(other.token_filters_)) {}

Analyzer& Analyzer::operator=(const Analyzer& other) {
  // The copy is built completely before the move assignment replaces anything, so an exception
  // while cloning leaves this analyzer as it was. The temporary selects the move overload, which
  // keeps this from calling itself.
  if (this != &other) *this = Analyzer(other);
  return *this;
}

std::vector<Token> Analyzer::analyze(std::string& text) const {
  std::vector<Token> out;
  analyze(text, out);
  return out;
}

void Analyzer::analyze(std::string& text, std::vector<Token>& out) const {
  for (const auto& filter : char_filters_) filter->filter(text);
  tokenize_filtered(text, out);
}

void Analyzer::analyze_copy(std::string_view source, std::string& text,
                            std::vector<Token>& out) const {
  if (char_filters_.empty()) {
    text.assign(source);
  } else {
    char_filters_.front()->filter_copy(source, text);
    // Starts at 1 because the first filter has already run as part of the copy.
    for (std::size_t i = 1; i < char_filters_.size(); ++i) char_filters_[i]->filter(text);
  }
  tokenize_filtered(text, out);
}

void Analyzer::tokenize_filtered(const std::string& text, std::vector<Token>& out) const {
  // Needed because tokenize_into appends: without it the tokens of an earlier text would stay in
  // front.
  out.clear();
  // With no token filters the tokens go straight into `out`, which saves the temporary vector and
  // the queue.
  if (token_filters_.empty()) {
    tokenizer_->tokenize_into(text, out);
    return;
  }
  std::vector<Token> tokens = tokenizer_->tokenize(text);

  // Extra tokens join the back of the queue, so they come out after the tokenizer's own: if a
  // filter adds b while handling a in "a x", the result is a, x, b, not ordered by position. Each
  // extra starts again at the first filter, so a filter that added a token for every token it saw
  // would never let the queue drain.
  std::deque<Token> queue(std::make_move_iterator(tokens.begin()),
                          std::make_move_iterator(tokens.end()));
  out.reserve(queue.size());
  while (!queue.empty()) {
    Token token = std::move(queue.front());
    queue.pop_front();
    bool removed = false;
    for (const auto& filter : token_filters_) {
      TokenFilterResult result = filter->filter(token);
      if (result.removed) {
        removed = true;  // its further tokens go with it
        break;
      }
      // Queued at once, so these survive even if a later filter in the chain removes the token
      // that produced them.
      for (auto& extra : result.extra) queue.push_back(std::move(extra));
    }
    if (!removed) out.push_back(std::move(token));
  }
}

// Components are registered before the analyzers, since the lookups below give nullptr for a name
// not yet present and the analyzer would then hold no tokenizer.
AnalyzerRegistry::AnalyzerRegistry() {
  register_tokenizer("standard", std::make_unique<StandardTokenizer>(true));
  register_tokenizer("whitespace", std::make_unique<StandardTokenizer>(false));
  register_char_filter("lowercase", std::make_unique<AsciiLowercaseCharFilter>());
  register_token_filter("lowercase", std::make_unique<CaseTokenFilter>(false));
  register_token_filter("uppercase", std::make_unique<CaseTokenFilter>(true));
  register_token_filter(
      "stopwords", std::make_unique<StopWordsTokenFilter>(StopWordsTokenFilter::default_words()));
  register_analyzer("whitespace", Analyzer({}, tokenizer_by_name("whitespace"), {}));
  // Filled by push_back because an initializer list copies its elements and a unique_ptr cannot be
  // copied.
  std::vector<std::unique_ptr<CharFilter>> lowercase;
  lowercase.push_back(char_filter_by_name("lowercase"));
  register_analyzer("standard", Analyzer(std::move(lowercase), tokenizer_by_name("standard"), {}));
}

const Analyzer* AnalyzerRegistry::analyzer_by_name(std::string_view name) const {
  auto it = analyzers_.find(std::string(name));
  return it == analyzers_.end() ? nullptr : it->second.get();
}

std::unique_ptr<CharFilter> AnalyzerRegistry::char_filter_by_name(std::string_view name) const {
  return clone_by_name(char_filters_, name);
}
std::unique_ptr<Tokenizer> AnalyzerRegistry::tokenizer_by_name(std::string_view name) const {
  return clone_by_name(tokenizers_, name);
}
std::unique_ptr<TokenFilter> AnalyzerRegistry::token_filter_by_name(std::string_view name) const {
  return clone_by_name(token_filters_, name);
}

void AnalyzerRegistry::register_char_filter(std::string name, std::unique_ptr<CharFilter> filter) {
  char_filters_[std::move(name)] = std::move(filter);
}
void AnalyzerRegistry::register_tokenizer(std::string name, std::unique_ptr<Tokenizer> tokenizer) {
  tokenizers_[std::move(name)] = std::move(tokenizer);
}
void AnalyzerRegistry::register_token_filter(std::string name,
                                             std::unique_ptr<TokenFilter> filter) {
  token_filters_[std::move(name)] = std::move(filter);
}
// Replacing a name destroys the previous analyzer, so pointers that analyzer_by_name gave for it
// dangle. Replacing a component has no such effect on existing analyzers, which hold clones.
void AnalyzerRegistry::register_analyzer(std::string name, Analyzer analyzer) {
  analyzers_[std::move(name)] = std::make_unique<Analyzer>(std::move(analyzer));
}

}  // namespace vimo::engine
