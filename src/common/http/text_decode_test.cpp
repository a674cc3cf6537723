/*
 * Checks decoding by comparing exact output bytes, covering label aliases, byte-order marks and
 * invalid input, and then the two lookup helpers by themselves.
 */
#include "src/common/http/text_decode.h"

#include <gtest/gtest.h>

namespace vimo::http {
namespace {

TEST(DecodeText, CharsetLabelsAndByteOrderMarks) {
  // Some literals below are split, as in "a\xFF" "b", because b is a hex digit and would otherwise
  // be read as part of the escape.
  struct Case {
    // Owns its bytes with an explicit length, since UTF-16 text holds zero bytes that would end a
    // C string: 2 mark bytes plus 2 units of 2 bytes make 6.
    std::string bytes;
    std::optional<std::string_view> content_type;
    std::string text;
  } cases[] = {
      {"plain", std::nullopt, "plain"},
      {"caf\xC3\xA9", "application/json", "caf\xC3\xA9"},
      // iso-8859-1 means windows-1252: 0x80 is the euro sign.
      {"\x80 caf\xE9", "text/plain; charset=iso-8859-1", "\xE2\x82\xAC caf\xC3\xA9"},
      {"\x80", "text/plain; charset=\"US-ASCII\"", "\xE2\x82\xAC"},
      // windows-1252's unassigned bytes pass through as C1 controls.
      {"\x81", "text/plain;charset=windows-1252", "\xC2\x81"},
      {"\xEF\xBB\xBFhi", "text/plain; charset=iso-8859-1", "hi"},
      {std::string("\xFF\xFEh\0i\0", 6), std::nullopt, "hi"},
      {"a\xFF"
       "b",
       "text/plain; charset=utf-8",
       "a\xEF\xBF\xBD"
       "b"},
      {"a\xFF"
       "b",
       "text/plain; charset=no-such-thing",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xC4\xE3\xBA\xC3", "text/html; charset=gb2312", "\xE4\xBD\xA0\xE5\xA5\xBD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_text(c.bytes, c.content_type), c.text) << c.content_type.value_or("(none)");
  }
}

TEST(DecodeText, Utf16BigEndianByteOrderMark) {
  std::string bytes("\xFE\xFF\x00h\x00i", 6);
  // The mark outranks the charset given here; read as UTF-8, the zero bytes would remain in the
  // result.
  EXPECT_EQ(decode_text(bytes, "text/plain; charset=utf-8"), "hi");
}

TEST(ContentTypeCharset, FindsTheParameter) {
  EXPECT_EQ(content_type_charset("text/plain; Charset=\"UTF-8\""), "utf-8");
  EXPECT_EQ(content_type_charset("text/plain; a=b; charset=latin1"), "latin1");
  EXPECT_EQ(content_type_charset("text/plain"), std::nullopt);
  EXPECT_EQ(resolve_encoding_label(" Latin1 "), "windows-1252");
  EXPECT_EQ(resolve_encoding_label("klingon"), std::nullopt);
}

}  // namespace
}  // namespace vimo::http
