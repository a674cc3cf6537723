#include "lib/engine/src/analysis/analyzer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/engine/src/analysis/components.h"

namespace vimo::engine {
namespace {

struct Expected {
  std::string text;
  std::uint32_t start;
  std::uint32_t end;
  std::uint32_t position;
  friend bool operator==(const Expected&, const Expected&) = default;
  friend std::ostream& operator<<(std::ostream& os, const Expected& e) {
    return os << "{" << e.text << " " << e.start << ".." << e.end << " @" << e.position << "}";
  }
};

std::vector<Expected> run(const Analyzer& analyzer, std::string text) {
  std::vector<Expected> out;
  for (const Token& t : analyzer.analyze(text)) {
    out.push_back({std::string(t.text()), t.start_offset(), t.end_offset(), t.position()});
  }
  return out;
}

// analyze_copy into buffers that held an earlier text (shorter, then longer) and its tokens:
// each must give what analyze gives.
void expect_copy_analyses(const Analyzer& analyzer, std::string_view text,
                          const std::vector<Expected>& expected) {
  for (std::string buffer : {std::string("Ab"), std::string(200, 'X')}) {
    std::vector<Token> tokens;
    analyzer.analyze(buffer, tokens);
    analyzer.analyze_copy(text, buffer, tokens);
    EXPECT_EQ(buffer.size(), text.size());
    std::vector<Expected> out;
    for (const Token& t : tokens)
      out.push_back({std::string(t.text()), t.start_offset(), t.end_offset(), t.position()});
    EXPECT_EQ(out, expected);
  }
}

TEST(Analyzer, BuiltInAnalyzers) {
  AnalyzerRegistry registry;
  const Analyzer* standard = registry.analyzer_by_name("standard");
  const Analyzer* whitespace = registry.analyzer_by_name("whitespace");
  ASSERT_NE(standard, nullptr);
  ASSERT_NE(whitespace, nullptr);
  EXPECT_EQ(registry.analyzer_by_name("nosuch"), nullptr);

  struct Case {
    const Analyzer* analyzer;
    std::string text;
    std::vector<Expected> tokens;
  };
  const Case cases[] = {
      {standard, "Hello, World!", {{"hello", 0, 5, 0}, {"world", 7, 12, 1}}},
      {whitespace, "Hello, World!", {{"Hello", 0, 5, 0}, {"World", 7, 12, 1}}},
      {standard,
       "abc\u4e2d\u6587def",
       {{"abc", 0, 3, 0}, {"\u4e2d", 3, 6, 1}, {"\u6587", 6, 9, 2}, {"def", 9, 12, 3}}},
      {whitespace, "abc\u4e2d\u6587def", {{"abc\u4e2d\u6587def", 0, 12, 0}}},
      // Only ASCII capitals are lowered by the standard analyzer.
      {standard, "\u00c0B", {{"\u00c0b", 0, 3, 0}}},
      {standard, "Café Déjà", {{"café", 0, 5, 0}, {"déjà", 6, 12, 1}}},
      {standard,
       "e-mail foo_bar",
       {{"e", 0, 1, 0}, {"mail", 2, 6, 1}, {"foo", 7, 10, 2}, {"bar", 11, 14, 3}}},
      {standard, "a\uff0cb", {{"a\uff0cb", 0, 5, 0}}},
      // Emoji are ordinary characters of a run; the ideograph extension B is split.
      {standard,
       "hi\U0001F600 \U00020000x",
       {{"hi\U0001F600", 0, 6, 0}, {"\U00020000", 7, 11, 1}, {"x", 11, 12, 2}}},
      {standard,
       "\u3000tab\there\u00a0nbsp\u2028",
       {{"tab", 3, 6, 0}, {"here", 7, 11, 1}, {"nbsp", 13, 17, 2}}},
      {standard, "", {}},
      {standard, " ,.;!? \t\n", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(run(*c.analyzer, c.text), c.tokens);
    expect_copy_analyses(*c.analyzer, c.text, c.tokens);
  }
}

TEST(Analyzer, TokenFilters) {
  AnalyzerRegistry registry;
  auto make = [&](std::vector<std::string> filters) {
    std::vector<std::unique_ptr<TokenFilter>> list;
    for (const auto& name : filters) list.push_back(registry.token_filter_by_name(name));
    return Analyzer({}, registry.tokenizer_by_name("whitespace"), std::move(list));
  };
  // Stop words compare bytes: "the" goes, "The" and "be" stay, and the gap stays in the positions.
  EXPECT_EQ(run(make({"stopwords"}), "The the be cat"),
            (std::vector<Expected>{{"The", 0, 3, 0}, {"be", 8, 10, 2}, {"cat", 11, 14, 3}}));
  // Full Unicode case mapping of a borrowed token: ß upper-cases to SS, À lowers to à.
  EXPECT_EQ(run(make({"uppercase"}), "straße"), (std::vector<Expected>{{"STRASSE", 0, 7, 0}}));
  EXPECT_EQ(run(make({"lowercase"}), "ÀÉ"), (std::vector<Expected>{{"àé", 0, 4, 0}}));
  // Once owned, only ASCII letters change.
  EXPECT_EQ(run(make({"lowercase", "uppercase"}), "Àb"), (std::vector<Expected>{{"àB", 0, 3, 0}}));
  EXPECT_EQ(run(make({"lowercase", "stopwords"}), "THE Cat"),
            (std::vector<Expected>{{"cat", 4, 7, 1}}));
  EXPECT_EQ(registry.token_filter_by_name("nosuch"), nullptr);
}

// A filter that adds a token: extra tokens queue behind and pass every filter.
class EchoFilter final : public TokenFilter {
 public:
  std::unique_ptr<TokenFilter> clone() const override { return std::make_unique<EchoFilter>(); }
  TokenFilterResult filter(Token& token) const override {
    TokenFilterResult result;
    if (token.text() == "a") {
      Token extra(token.text(), token.start_offset(), token.end_offset(), token.position());
      extra.set_text("the");
      result.extra.push_back(std::move(extra));
    }
    return result;
  }
};

TEST(Analyzer, ExtraTokensQueueBehind) {
  AnalyzerRegistry registry;
  std::vector<std::unique_ptr<TokenFilter>> filters;
  filters.push_back(std::make_unique<EchoFilter>());
  filters.push_back(registry.token_filter_by_name("stopwords"));
  registry.register_analyzer(
      "echo", Analyzer({}, registry.tokenizer_by_name("standard"), std::move(filters)));
  // "a" is a stop word, so it is removed; the "the" it added was already queued and is a
  // stop word too. "x" passes.
  EXPECT_EQ(run(*registry.analyzer_by_name("echo"), "a x"),
            (std::vector<Expected>{{"x", 2, 3, 1}}));

  // Registering under an existing name replaces the entry; a copied analyzer works alone.
  registry.register_analyzer("standard",
                             Analyzer({}, registry.tokenizer_by_name("whitespace"), {}));
  Analyzer copy = *registry.analyzer_by_name("standard");
  EXPECT_EQ(run(copy, "A中"), (std::vector<Expected>{{"A中", 0, 4, 0}}));
}

}  // namespace
}  // namespace vimo::engine
