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

}  // namespace
}  // namespace vimo
