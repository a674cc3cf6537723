/*
 * Compares the writer's and the formatter's output with exact expected text. The writer tests
 * cover escaping, bytes that are not UTF-8, pretty layout and the commas of a streamed sequence;
 * the format tests run the same doubles through three layouts and check the quoting used for debug
 * text. Some inputs are produced by `parse`, and one output is parsed back to show that it is
 * valid JSON.
 */
#include "lib/json/writer.h"

#include <gtest/gtest.h>

#include <string>

#include "lib/json/format.h"
#include "lib/json/reader.h"

namespace vimo::json {
namespace {

TEST(Writer, EscapesOnlyWhatJsonRequires) {
  std::string out;
  append_quoted(out, "q\" b\\ s/ t\t n\n r\r f\f b\b \x01\x1f \x7f é 😀");
  EXPECT_EQ(out, "\"q\\\" b\\\\ s/ t\\t n\\n r\\r f\\f b\\b \\u0001\\u001f \x7f é 😀\"");
}

TEST(Writer, InvalidUtf8BecomesReplacementCharacter) {
  std::string out;
  // The literal is split because "\xc3b" would take the b as another hex digit. FF, C3 and the two
  // bytes of the cut-off E2 82 are replaced one by one, giving four replacement characters around
  // the surviving b.
  append_quoted(out, "a\xff\xc3" "b\xe2\x82");
  EXPECT_EQ(out, "\"a\xEF\xBF\xBD\xEF\xBF\xBD" "b\xEF\xBF\xBD\xEF\xBF\xBD\"");
  EXPECT_TRUE(parse(out).has_value());
}

TEST(Writer, PrettyLayout) {
  auto v = parse(R"({"a":1,"b":[],"c":{},"d":[true,{"e":null}]})").value();
  EXPECT_EQ(to_pretty(v),
            "{\n"
            "  \"a\": 1,\n"
            "  \"b\": [],\n"
            "  \"c\": {},\n"
            "  \"d\": [\n"
            "    true,\n"
            "    {\n"
            "      \"e\": null\n"
            "    }\n"
            "  ]\n"
            "}");
  EXPECT_EQ(to_pretty(parse("[]").value()), "[]");
  EXPECT_EQ(to_pretty(parse("\"x\"").value()), "\"x\"");
}

TEST(Writer, StreamingCompact) {
  std::string out;
  Writer w(out);
  w.begin_array();
  w.integer(-5);
  w.unsigned_integer(18446744073709551615u);
  w.floating(0.5);
  // The product overflows to infinity, which has no JSON form and comes out as null.
  w.floating(1e300 * 1e300);
  w.floating(0.1f);
  // Spliced text counts as an ordinary element, so commas appear on both sides of it.
  w.raw(R"({"x":1})");
  w.begin_object();
  w.key("k");
  w.begin_array();
  w.end_array();
  w.end_object();
  w.end_array();
  EXPECT_EQ(out, R"([-5,18446744073709551615,0.5,null,0.1,{"x":1},{"k":[]}])");
}

// One input with the text expected from each of the three layouts.
struct FloatCase {
  double value;
  std::string_view json;
  std::string_view plain;
  std::string_view debug;
};

TEST(Format, FloatLayouts) {
  // The cases sit around the switch to exponent form. kJson and kDebug write 1e15 in full and 1e16
  // with an exponent, but part ways for small values: 1.5e-5 is 0.000015 in kJson and stays 1.5e-5
  // in kDebug. kPlain uses no exponent here and drops a trailing ".0".
  for (const FloatCase& c : std::initializer_list<FloatCase>{
           {2.0, "2.0", "2", "2.0"},
           {0.5, "0.5", "0.5", "0.5"},
           {-0.0, "-0.0", "-0", "-0.0"},
           {0.0, "0.0", "0", "0.0"},
           {1e20, "1e20", "100000000000000000000", "1e20"},
           {1e16, "1e16", "10000000000000000", "1e16"},
           {1e15, "1000000000000000.0", "1000000000000000", "1000000000000000.0"},
           {1.5e-5, "0.000015", "0.000015", "1.5e-5"},
           {1e-4, "0.0001", "0.0001", "0.0001"},
           {1.234e-7, "1.234e-7", "0.0000001234", "1.234e-7"},
           {123456789012345680.0, "1.2345678901234568e17", "123456789012345680",
            "1.2345678901234568e17"},
           {0.1 + 0.2, "0.30000000000000004", "0.30000000000000004", "0.30000000000000004"},
           {-1.5, "-1.5", "-1.5", "-1.5"},
       }) {
    EXPECT_EQ(format_f64(c.value, FloatLayout::kJson), c.json);
    EXPECT_EQ(format_f64(c.value, FloatLayout::kPlain), c.plain);
    EXPECT_EQ(format_f64(c.value, FloatLayout::kDebug), c.debug);
  }
  EXPECT_EQ(format_f64(std::numeric_limits<double>::quiet_NaN(), FloatLayout::kPlain), "NaN");
  EXPECT_EQ(format_f64(-std::numeric_limits<double>::infinity(), FloatLayout::kDebug), "-inf");
  EXPECT_EQ(format_f32(0.1f, FloatLayout::kPlain), "0.1");
  // The nearest float to 1e20 is 100000002004087734272; the expected text is the shortest digits
  // that identify it, padded with zeros.
  EXPECT_EQ(format_f32(1e20f, FloatLayout::kPlain), "100000000000000000000");
  EXPECT_EQ(format_f32(2.0f, FloatLayout::kDebug), "2.0");
}

TEST(Format, DebugQuoted) {
  EXPECT_EQ(debug_quoted("a\"b\\c\td\re\nf"), R"("a\"b\\c\td\re\nf")");
  // The length is given because the literal starts with a NUL, which would otherwise end the view
  // at once.
  EXPECT_EQ(debug_quoted(std::string_view("\0\x01\x7f", 3)), R"("\0\u{1}\u{7f}")");
  EXPECT_EQ(debug_quoted("é'/"), "\"é'/\"");
  EXPECT_EQ(debug_quoted("\xc2\x85"), R"("\u{85}")");
  // Not UTF-8: overlong forms, surrogates, past U+10FFFF and cut-off sequences byte by byte.
  EXPECT_EQ(debug_quoted("\xc0\xaf"), R"("\x{c0}\x{af}")");
  EXPECT_EQ(debug_quoted("\xed\xa0\x80"), R"("\x{ed}\x{a0}\x{80}")");
  EXPECT_EQ(debug_quoted("\xf4\x90\x80\x80"), R"("\x{f4}\x{90}\x{80}\x{80}")");
  EXPECT_EQ(debug_quoted("a\xe2\x82"), R"("a\x{e2}\x{82}")");
}

}  // namespace
}  // namespace vimo::json
