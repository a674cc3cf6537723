/*
 * Checks the two string forms that error records use for their fields, first one by one and then
 * together in a written record, where the JSON writer adds its own escaping on top.
 */
#include "src/common/error/error_json.h"

#include <gtest/gtest.h>

#include "lib/json/writer.h"

namespace vimo::common {
namespace {

struct Inner {
  std::string to_string() const { return "disk full"; }
};
// The chain is built from to_string and cause. Since cause points into this object, the object
// must live until the text is made.
struct Outer {
  Inner inner;
  std::string to_string() const { return "cannot save"; }
  const Inner* cause() const { return &inner; }
};

TEST(ErrorJson, NestedErrorIsItsChainText) {
  EXPECT_EQ(error_as_text(Outer{}), json::Value("'cannot save', caused by: ['disk full']"));
}

TEST(ErrorJson, PathsThatAreNotUtf8AreWrittenAsTheirDebugText) {
  struct Case {
    std::string_view path, text;
  };
  for (const Case& c : {
           // Valid UTF-8: the path's own text.
           Case{"/home/ann/plugin.json", "/home/ann/plugin.json"},
           Case{"/tmp/caf\xC3\xA9", "/tmp/caf\xC3\xA9"},
           Case{R"(/tmp/a"b\c)", R"(/tmp/a"b\c)"},
           // Not UTF-8: the quoted debug text.
           Case{"/tmp/\xFF", R"("/tmp/\x{ff}")"},
           Case{"/tmp/caf\xC3", R"("/tmp/caf\x{c3}")"},
           Case{"/tmp/a\"b\\c\n\xFE", R"("/tmp/a\"b\\c\n\x{fe}")"},
       }) {
    EXPECT_EQ(path_as_json(std::filesystem::path(std::string(c.path))), json::Value(c.text))
        << c.path;
  }
  // The record keeps its other fields and is written as valid JSON.
  json::Object record{{"path", path_as_json("/tmp/\xFF")}, {"source", error_as_text(Inner{})}};
  // The path's debug quotes and backslash are escaped a second time by the writer. Inner has no
  // cause, so its chain is just the quoted message.
  EXPECT_EQ(json::to_compact(json::Value(std::move(record))),
            R"({"path":"\"/tmp/\\x{ff}\"","source":"'disk full'"})");
}

}  // namespace
}  // namespace vimo::common
