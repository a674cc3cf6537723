#include "src/common/error/error_json.h"

#include <gtest/gtest.h>

namespace vimo::common {
namespace {

struct Inner {
  std::string to_string() const { return "disk full"; }
};
struct Outer {
  Inner inner;
  std::string to_string() const { return "cannot save"; }
  const Inner* cause() const { return &inner; }
};

TEST(ErrorJson, NestedErrorIsItsChainText) {
  EXPECT_EQ(error_as_text(Outer{}), json::Value("'cannot save', caused by: ['disk full']"));
}

TEST(ErrorJson, PathsMustBeUtf8) {
  EXPECT_EQ(path_as_json("/home/ann/plugin.json"), json::Value("/home/ann/plugin.json"));
  EXPECT_EQ(path_as_json("/tmp/caf\xC3\xA9"), json::Value("/tmp/caf\xC3\xA9"));
  for (const char* bad : {"/tmp/\xFF", "/tmp/\xED\xA0\x80" /* a lone surrogate */}) {
    auto r = path_as_json(bad);
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_EQ(r.error(), kInvalidUtf8PathText);
  }
}

}  // namespace
}  // namespace vimo::common
