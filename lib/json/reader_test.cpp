/*
 * Checks parse() from the outside: exact error messages with their positions, the nesting limit,
 * and what survives a round trip through the writer. The error cases are a table run by one
 * parameterized test, so a new case is one more row. The last test feeds randomly damaged
 * documents through the same parse and write path and checks general properties instead of exact
 * results.
 */
#include "lib/json/reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "lib/json/writer.h"
#include "tests/support/result_matchers.h"

namespace vimo::json {
namespace {

using ::testing::StrEq;
using vimo::testing::IsErrorWithText;
using vimo::testing::IsOk;

// error is the whole message, position included, and is compared for equality, so rewording a
// message or moving a column by one breaks its row.
struct SyntaxCase {
  std::string_view text;
  std::string_view error;
};

class ReaderErrors : public ::testing::TestWithParam<SyntaxCase> {};

TEST_P(ReaderErrors, MessageAndPosition) {
  EXPECT_THAT(parse(GetParam().text), IsErrorWithText(StrEq(std::string(GetParam().error))));
}

INSTANTIATE_TEST_SUITE_P(
    Reader, ReaderErrors,
    ::testing::Values(SyntaxCase{"", "EOF while parsing a value at line 1 column 0"},
                      SyntaxCase{"  \n ", "EOF while parsing a value at line 2 column 1"},
                      SyntaxCase{"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
                      SyntaxCase{"{} x", "trailing characters at line 1 column 4"},
                      SyntaxCase{"{}\n\n  {}", "trailing characters at line 3 column 3"},
                      SyntaxCase{"[1,]", "trailing comma at line 1 column 4"},
                      SyntaxCase{"{\"a\":1,}", "trailing comma at line 1 column 8"},
                      SyntaxCase{"[1 2]", "expected `,` or `]` at line 1 column 4"},
                      SyntaxCase{"{\"a\":1 \"b\"}", "expected `,` or `}` at line 1 column 8"},
                      SyntaxCase{"{\"a\" 1}", "expected `:` at line 1 column 6"},
                      SyntaxCase{"{1:2}", "key must be a string at line 1 column 2"},
                      SyntaxCase{"[1", "EOF while parsing a list at line 1 column 2"},
                      SyntaxCase{"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
                      SyntaxCase{"\"abc", "EOF while parsing a string at line 1 column 4"},
                      SyntaxCase{"nul", "EOF while parsing a value at line 1 column 3"},
                      SyntaxCase{"nulx", "expected ident at line 1 column 4"},
                      SyntaxCase{"tru", "EOF while parsing a value at line 1 column 3"},
                      SyntaxCase{"01", "invalid number at line 1 column 2"},
                      SyntaxCase{"-", "EOF while parsing a value at line 1 column 1"},
                      SyntaxCase{"-x", "invalid number at line 1 column 2"},
                      SyntaxCase{"1.", "EOF while parsing a value at line 1 column 2"},
                      SyntaxCase{"1.e5", "invalid number at line 1 column 3"},
                      SyntaxCase{"1e+", "EOF while parsing a value at line 1 column 3"},
                      SyntaxCase{"+1", "expected value at line 1 column 1"},
                      SyntaxCase{"'a'", "expected value at line 1 column 1"},
                      SyntaxCase{"\"a\tb\"",
                                 "control character (\\u0000-\\u001F) found while parsing a string "
                                 "at line 1 column 3"},
                      SyntaxCase{"\"\\x\"", "invalid escape at line 1 column 3"},
                      SyntaxCase{"\"\\u12G4\"", "invalid escape at line 1 column 6"},
                      SyntaxCase{"\"\\udc00\"",
                                 "lone leading surrogate in hex escape at line 1 column 7"},
                      SyntaxCase{"\"\\ud800x\"", "unexpected end of hex escape at line 1 column 8"},
                      SyntaxCase{"\"\\ud800\\u0041\"",
                                 "lone leading surrogate in hex escape at line 1 column 13"},
                      SyntaxCase{"\"\xff\"", "invalid unicode code point at line 1 column 2"},
                      SyntaxCase{"\"\xc0\xaf\"", "invalid unicode code point at line 1 column 2"},
                      SyntaxCase{"[\n1,\n2\n", "EOF while parsing a list at line 4 column 0"}));

TEST(Reader, NestingLimitIs127Levels) {
  // nested(2) is "[[]]", so the limit is tested with balanced text and depth is the only thing
  // that can be wrong.
  auto nested = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  EXPECT_THAT(parse(nested(127)), IsOk());
  EXPECT_THAT(parse(nested(128)),
              IsErrorWithText(StrEq("recursion limit exceeded at line 1 column 128")));
  std::string objects;
  // Each level adds the five bytes {"a": and the 128th brace is refused. It follows 127 * 5 = 635
  // bytes, hence column 636. The objects are left unclosed because reading stops before that
  // matters.
  for (int i = 0; i < 128; ++i) objects += "{\"a\":";
  EXPECT_THAT(parse(objects),
              IsErrorWithText(StrEq("recursion limit exceeded at line 1 column 636")));
  // Far deeper input fails the same way, without exhausting the stack.
  EXPECT_THAT(parse(std::string(1'000'000, '[')),
              IsErrorWithText(::testing::HasSubstr("recursion limit exceeded")));
}

TEST(Reader, RoundTripKeepsOrderNumbersAndEscapes) {
  constexpr std::string_view kText =
      R"({"z":1.50,"a":[1e3,-0,0.1,12345678901234567890123],"m":{"y":null,"b":true},)"
      R"("s":"q\"\\\/\b\f\n\r\t\u0001\u00e9\ud83d\ude00é"})";
  auto v = parse(kText);
  ASSERT_THAT(v, IsOk());
  EXPECT_EQ(to_compact(*v),
            R"({"z":1.50,"a":[1e3,-0,0.1,12345678901234567890123],"m":{"y":null,"b":true},)"
            "\"s\":\"q\\\"\\\\/\\b\\f\\n\\r\\t\\u0001\xc3\xa9\xf0\x9f\x98\x80\xc3\xa9\"}");
  auto again = parse(to_compact(*v));
  ASSERT_THAT(again, IsOk());
  EXPECT_EQ(*again, *v);
  // The pretty form has other whitespace, so the comparison is between values, not texts.
  EXPECT_EQ(parse(to_pretty(*v)).value(), *v);
}

TEST(Reader, RepeatedKeyKeepsFirstPositionAndLastValue) {
  auto v = parse(R"({"k":1,"j":2,"k":3})");
  ASSERT_THAT(v, IsOk());
  // The later value replaces the one stored under "k" without moving the member behind "j".
  // Comparing the written text checks the position as well as the value.
  EXPECT_EQ(to_compact(*v), R"({"k":3,"j":2})");
}

TEST(Reader, WhitespaceAroundValueIsAccepted) {
  EXPECT_THAT(parse(" \t\r\n{ \"a\" : [ 1 , 2 ] }\r\n  "), IsOk());
}

// Random mutations and truncations of a valid document never crash and always either parse
// or give a positioned error; whatever parses writes back to something that parses equal.
TEST(Reader, MutatedDocumentsNeverCrash) {
  const std::string seed =
      R"({"id":"x","list":[1,-2.5e3,true,false,null,{"n":{"m":[[],{}]}}],"s":"a\u00e9\"b",)"
      R"("deep":[[[[{"k":"v"}]]]],"num":0.000123})";
  // The constant seed makes std::mt19937 give the same sequence in each run, so a failure can be
  // reproduced.
  std::mt19937 rng(1234);
  // Mostly bytes with a meaning in JSON, so that many edits land near valid syntax. The last two,
  // 0xff and 0xc3, produce broken UTF-8.
  const std::string alphabet = "{}[]\",:\\ntfu0123456789.eE+-x \n\xff\xc3";
  for (int round = 0; round < 20000; ++round) {
    std::string text = seed;
    int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits; ++e) {
      // The + 1 allows an insertion at the very end and keeps the divisor above zero once a
      // truncation has emptied the text. Erasing and replacing need an existing byte, hence their
      // size checks.
      std::size_t pos = rng() % (text.size() + 1);
      switch (rng() % 4) {
        case 0:
          text.insert(pos, 1, alphabet[rng() % alphabet.size()]);
          break;
        case 1:
          if (pos < text.size()) text.erase(pos, 1);
          break;
        case 2:
          if (pos < text.size()) text[pos] = alphabet[rng() % alphabet.size()];
          break;
        case 3:
          text.resize(pos);
          break;
      }
    }
    auto v = parse(text);
    if (v) {
      // Text that still parses after the edits must be written in a form the reader accepts and
      // reads back as an equal value.
      auto back = parse(to_compact(*v));
      ASSERT_THAT(back, IsOk()) << text;
      ASSERT_EQ(*back, *v) << text;
    } else {
      ASSERT_TRUE(v.error().has_position()) << text;
      ASSERT_LE(v.error().line(), 5u) << text;
    }
  }
}

}  // namespace
}  // namespace vimo::json
