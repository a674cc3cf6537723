/*
 * Checks asterisk removal and percent-encoding on edge cases, including empty input and text with
 * nothing to change.
 */
#include "lib/common/strings.h"

#include <gtest/gtest.h>

namespace vimo {
namespace {

TEST(RemoveLastStar, RemovesOnlyTheLastAsterisk) {
  struct Case {
    const char* in;
    const char* out;
  };
  for (const Case& c : {Case{"fo*", "fo"}, Case{"f?o*", "f?o"}, Case{"a*b*c", "a*bc"},
                        Case{"*", ""}, Case{"**", "*"}, Case{"abc", "abc"}, Case{"", ""}}) {
    EXPECT_EQ(remove_last_star(c.in), c.out) << c.in;
  }
}

TEST(PercentEncode, LeavesOnlyUnreservedBytes) {
  EXPECT_EQ(percent_encode("Az09-._~"), "Az09-._~");
  EXPECT_EQ(percent_encode("../a/b?c#d e%"), "..%2Fa%2Fb%3Fc%23d%20e%25");
  // One two-byte character gives two escapes, as encoding goes by byte and not by character.
  EXPECT_EQ(percent_encode("\xc3\xa9"), "%C3%A9");
}

}  // namespace
}  // namespace vimo
