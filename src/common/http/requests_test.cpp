/*
 * Pins the text rules of the request helpers with exact expected strings: joining and escaping
 * URLs, extending queries, checking header fields, and writing argument values and statuses.
 * Nothing is sent, so the tests need neither a client nor a server. The last test covers the
 * identity headers, whose values must pass the same validity check as a caller's.
 */
#include "src/common/http/requests.h"

#include <gtest/gtest.h>

#include "lib/json/reader.h"
#include "src/common/http/identity.h"

namespace vimo::http {
namespace {

TEST(JoinUrl, OneSlashBetweenEndpointAndPath) {
  EXPECT_EQ(join_url("https://a.b/", "/account/profile"), "https://a.b/account/profile");
  EXPECT_EQ(join_url("https://a.b//", "//account/profile"), "https://a.b/account/profile");
  // An empty path still gets the joining slash, so the result ends in "/".
  EXPECT_EQ(join_url("https://a.b", ""), "https://a.b/");
}

TEST(PathSegment, NoIdChangesThePathOrTheQuery) {
  // Dots are escaped only when they are the whole segment, because URL resolution treats "." and
  // ".." as steps. "..." is an ordinary name, and in "../x" encoding the slash is enough to keep
  // it one segment.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"s1", "s1"},          {"a-b_c.d~", "a-b_c.d~"}, {"..", "%2E%2E"},      {".", "%2E"},
      {"...", "..."},        {"../x", "..%2Fx"},       {"a?b=1", "a%3Fb%3D1"}, {"a#b", "a%23b"},
      {"a b%", "a%20b%25"},  {"", ""},
  };
  for (const auto& [id, segment] : cases) EXPECT_EQ(path_segment(id), segment) << id;
}

TEST(AppendQuery, SplitsAtTheFirstEqualsAndEncodes) {
  // "q=a=b" splits into name q and value a=b, so the second "=" comes out as %3D; "flag" has no
  // "=" and vanishes without leaving a stray "&".
  EXPECT_EQ(append_query("http://h/p", {"q=a=b", "flag", "s=hello world", "k=&x"}),
            "http://h/p?q=a%3Db&s=hello+world&k=%26x");
  EXPECT_EQ(append_query("http://h/p", {}), "http://h/p");
  EXPECT_EQ(append_query("http://h/p", {"flag"}), "http://h/p");
  EXPECT_EQ(append_query("http://h/p?x=1", {"y=2"}), "http://h/p?x=1&y=2");
  // The pair goes before the "#": text after it belongs to the fragment, which HTTP does not send
  // to the server.
  EXPECT_EQ(append_query("http://h/p#f", {"y=2"}), "http://h/p?y=2#f");
}

TEST(HeaderValidity, FollowsTheFieldGrammar) {
  EXPECT_TRUE(is_valid_header_name("X-Custom_1"));
  EXPECT_FALSE(is_valid_header_name("Bad Name"));
  EXPECT_FALSE(is_valid_header_name(""));
  EXPECT_FALSE(is_valid_header_name("a:b"));
  EXPECT_TRUE(is_valid_header_value("v\tw (x)"));
  // A line break inside a value would end the header line, and the rest would be read as a
  // separate header.
  EXPECT_FALSE(is_valid_header_value("a\r\nX-Injected: 1"));
}

TEST(QueryValueToString, ScalarsOnly) {
  auto value = [](std::string_view text) { return *json::parse(text); };
  EXPECT_EQ(query_value_to_string("size", value("10")), "size=10");
  // The number keeps its written form; a round trip through double would lose the trailing zero of
  // 1.50.
  EXPECT_EQ(query_value_to_string("w", value("1.50")), "w=1.50");
  EXPECT_EQ(query_value_to_string("e", value("1e3")), "e=1e3");
  EXPECT_EQ(query_value_to_string("enabled", value("false")), "enabled=false");
  EXPECT_EQ(query_value_to_string("q", value(R"("hello world")")), "q=hello world");
  for (const char* none : {"null", "[1]", "{}"}) {
    EXPECT_EQ(query_value_to_string("k", value(none)), std::nullopt) << none;
  }
}

TEST(StatusWithReason, KnownAndUnknownCodes) {
  EXPECT_EQ(status_with_reason(404), "404 Not Found");
  EXPECT_EQ(status_with_reason(204), "204 No Content");
  EXPECT_EQ(status_with_reason(599), "599 <unknown status code>");
}

TEST(Identity, OsVersionAndArchitecture) {
  EXPECT_EQ(os_version_text("NAME=\"Debian\"\nVERSION_ID=\"12\"\nID=debian\n", "6.1.0-18-amd64"),
            "12 (6.1.0-18-amd64)");
  // With no VERSION_ID line the version becomes "0", and the kernel release still follows in
  // brackets.
  EXPECT_EQ(os_version_text("ID=arch\n", "6.8.1"), "0 (6.8.1)");
  EXPECT_EQ(arch_name("x86_64"), "x86_64");
  EXPECT_EQ(arch_name("aarch64"), "arm64");
  EXPECT_EQ(arch_name("armv7l"), "arm");
  EXPECT_EQ(arch_name("i686"), "x86");
  const HeaderList& headers = identity_headers();
  ASSERT_EQ(headers.size(), 5u);
  EXPECT_EQ(find_header(headers, "x-os-name"), "linux");
  EXPECT_EQ(find_header(headers, "X-APP-NAME"), "vimo-app");
  EXPECT_EQ(find_header(headers, "X-APP-VER"), "0.10.0-2619");
  for (const auto& [name, value] : headers) EXPECT_TRUE(is_valid_header_value(value)) << name;
}

}  // namespace
}  // namespace vimo::http
