/*
 * Runs a table of texts through path_absolute and compares the results, from dots and doubled
 * slashes to climbs past the start of both relative and rooted paths.
 */
#include "src/util/path/path_absolute.h"

#include <gtest/gtest.h>

namespace vimo::util {
namespace {

TEST(PathAbsolute, FoldsDotsLexically) {
  struct Case {
    std::string_view path, expected;
  };
  for (const Case& c : {
           Case{"/a/./b/../c", "/a/c"},
           Case{"/..", "/"},
           Case{"../a/../..", "../.."},
           Case{"a/b/../../..", ".."},
           Case{"", "."},
           Case{".", "."},
           Case{"a/..", "."},
           Case{"//x//y/", "/x/y"},
           Case{"/../a", "/a"},
           Case{"a/../../b", "../b"},
       }) {
    EXPECT_EQ(path_absolute(c.path), c.expected) << c.path;
  }
}

}  // namespace
}  // namespace vimo::util
