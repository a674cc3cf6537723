// Random and deeply nested inputs: every text either parses (and then converts and prints)
// or fails with a syntax error; nothing crashes, and nothing takes more than a moment.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>

#include "lib/engine/src/search/parser/query_string_convert.h"
#include "lib/engine/src/search/parser/query_string_parser.h"
#include "lib/engine/src/search/query/query_format.h"

namespace vimo::engine {
namespace {

// Pieces that exercise every alternative of the grammar, plus bytes that are not UTF-8.
constexpr std::string_view kPieces[] = {
    "a", "foo", "AND", "OR",  "NOT ", " ",        "  ", "\t", "(",  ")",       "[",     "]",
    "{", "}",   "\"",  ":",   "+",    "-",        "*",  "?",  "~",  "^",       "2",     ".5",
    "e", "e-",  "nan", "inf", " TO ", "title",    "!",  "&",  "\\", "名",      "語",    "\u3000",
    ",", "|",   "'",   "_",   "\x80", "\xE2\x82", "1",  "10", "\n", "ANDROID", "ORANGE"};

// The count starts at 0, so the empty text is among the inputs. Pieces are joined without
// separators, which lets keywords, signs and broken UTF-8 run into each other.
std::string random_text(std::mt19937& rng, int max_pieces) {
  std::uniform_int_distribution<int> count(0, max_pieces);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(kPieces) - 1);
  std::string out;
  for (int i = count(rng); i > 0; --i) out += kPieces[pick(rng)];
  return out;
}

// Takes an accepted tree through printing and conversion as well, since odd trees could break
// those steps later. Either outcome of the parse is fine.
void exercise(std::string_view text) {
  auto parsed = parse_query_string(text);
  if (!parsed) {
    EXPECT_FALSE(parsed.error().to_string().empty());
    return;
  }
  std::string debug = debug_form(parsed->root);
  EXPECT_FALSE(debug.empty());
  for (Operator op : {Operator::And, Operator::Or}) {
    auto q = query_string_to_query(QueryStringDefaults{"f", op}, parsed->root);
    if (q) {
      EXPECT_FALSE(text_form(*q).empty());
      EXPECT_FALSE(debug_form(*q).empty());
    } else {
      // A query kind that is not implemented is the one reason for which converting a parsed tree
      // may fail.
      EXPECT_NE(q.error().to_string().find("not implemented"), std::string::npos);
    }
  }
}

TEST(QueryStringRobustness, RandomTexts) {
  // A fixed seed, so a failing text comes up again on the next run.
  std::mt19937 rng(20240611);
  for (int i = 0; i < 5000; ++i) exercise(random_text(rng, 24));
  // Fewer but much longer texts, where a step that rescans its input would show in the running
  // time.
  for (int i = 0; i < 20; ++i) exercise(random_text(rng, 4000));
}

TEST(QueryStringRobustness, DeeplyNestedTexts) {
  std::mt19937 rng(7);
  // Paired with closers by index; an empty closer belongs to a prefix that needs none.
  const std::string_view openers[] = {"(", "a:", "+a:", "-a:", "(a ", "NOT (", "-(", "(\"x\" "};
  const std::string_view closers[] = {")", "", "", "", ")", ")", ")", ")"};
  for (std::size_t k = 0; k < std::size(openers); ++k) {
    // 31, 32 and 33 straddle the nesting cap, and the large depths would overflow the stack
    // without it.
    for (int depth : {1, 31, 32, 33, 1000, 20000}) {
      std::string text;
      for (int i = 0; i < depth; ++i) text += openers[k];
      text += "x y";
      for (int i = 0; i < depth; ++i) text += closers[k];
      exercise(text);
    }
  }
  // Nesting mixed with random noise.
  for (int i = 0; i < 50; ++i) {
    std::string text;
    for (int level = 0; level < 200; ++level) {
      // No closers are added, so a parenthesis stays open unless the noise happens to close it.
      text += openers[rng() % std::size(openers)];
      text += random_text(rng, 2);
    }
    exercise(text);
  }
}

}  // namespace
}  // namespace vimo::engine
