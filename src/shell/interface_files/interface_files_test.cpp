/*
 * Checks the request answering of the interface files against small tables compressed on the spot,
 * and once against the built-in table. TableBuilder owns the compressed streams and the keys, and
 * the tables it builds only borrow them, so a builder has to outlive its table. The cases cover
 * which key is served, the content type, the security policy and the difference between a missing
 * file and a route.
 */
#include "src/shell/interface_files/interface_files.h"

#include <brotli/encode.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>

#include "tests/support/result_matchers.h"

namespace vimo::shell {
namespace {

using vimo::testing::IsOk;

const std::string kPage = "<!doctype html><title>page</title>";
// Only the eight signature bytes matter to the type detection; the rest is filler and no real
// image.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "pixels";

// Keeps compressed streams alive for the table built from them.
class TableBuilder {
 public:
  TableBuilder& add(std::string_view key, const std::string& data) {
    std::string& out =
        streams_.emplace_back(BrotliEncoderMaxCompressedSize(data.size()) + 16, '\0');
    // `size` goes in as the room available and comes back as the length written, so the string is
    // cut to it afterwards. Left at full size, the stored stream would carry trailing zero bytes.
    size_t size = out.size();
    BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                          reinterpret_cast<const uint8_t*>(data.data()), &size,
                          reinterpret_cast<uint8_t*>(out.data()));
    out.resize(size);
    keys_.emplace_back(key);
    return *this;
  }
  // The entries are views into `streams_` and `keys_`; nothing is copied, so the builder must stay
  // alive while the table is used.
  InterfaceFileTable build() const {
    std::vector<std::pair<std::string_view, InterfaceFileTable::Stream>> entries;
    for (size_t i = 0; i < keys_.size(); ++i) {
      entries.emplace_back(keys_[i], InterfaceFileTable::Stream(
                                         reinterpret_cast<const unsigned char*>(streams_[i].data()),
                                         streams_[i].size()));
    }
    return InterfaceFileTable(entries);
  }

 private:
  // A deque does not move its elements when it grows at the end, so views from an earlier build()
  // stay valid after another add(). In a vector, short strings would move together with their
  // characters.
  std::deque<std::string> streams_;
  std::deque<std::string> keys_;
};

TEST(InterfaceFiles, AnswersRequests) {
  TableBuilder builder;
  builder.add("/index.html", kPage)
      .add("/assets/app-1a2b.js", "console.log(1)")
      .add("/assets/logo.svg", "<svg/>")
      .add("/assets/icon.png", kPng)
      .add("/assets/class-a.js", "same")
      .add("/assets/class-b.js", "same")
      .add("/docs/index.html", "<p>docs</p>");
  InterfaceFileTable table = builder.build();

  struct Case {
    std::string_view address;
    std::string_view key;
    std::string_view type;
  };
  // Covers routes, empty and whole addresses, queries, an escaped letter ("%69" is i), a folder's
  // own index page and doubled slashes. The expected key shows which fallback step answered.
  for (const Case& c : {
           Case{"/ui/settings", "/index.html", "text/html"},
           Case{"/ui", "/index.html", "text/html"},
           Case{"/", "/index.html", "text/html"},
           Case{"", "/index.html", "text/html"},
           Case{"http://vimo.localhost", "/index.html", "text/html"},
           Case{"http://vimo.localhost/ui/chat?x=1#top", "/index.html", "text/html"},
           Case{"/assets/app-1a2b.js?v=3", "/assets/app-1a2b.js", "text/javascript"},
           Case{"/assets/logo.svg", "/assets/logo.svg", "image/svg+xml"},
           Case{"/assets/icon.png", "/assets/icon.png", "image/png"},
           Case{"/assets/%69con.png", "/assets/icon.png", "image/png"},
           Case{"/docs", "/docs/index.html", "text/html"},
           Case{"/index", "/index.html", "text/html"},
           Case{"//assets//./app-1a2b.js", "/assets/app-1a2b.js", "text/javascript"},
       }) {
    auto answer = answer_interface_request(table, c.address);
    ASSERT_THAT(answer, IsOk()) << c.address;
    EXPECT_EQ(answer->served_key, c.key) << c.address;
    EXPECT_EQ(answer->content_type, c.type) << c.address;
    // The policy is expected exactly where the served key is a page, whatever the address looked
    // like.
    bool html = c.key.ends_with(".html");
    EXPECT_EQ(answer->content_security_policy, html ? std::string(kContentSecurityPolicy) : "")
        << c.address;
  }
  EXPECT_EQ(answer_interface_request(table, "/ui")->body, kPage);
  EXPECT_EQ(answer_interface_request(table, "/assets/icon.png")->body, kPng);
  // Two keys with equal content must each find their own entry and give the same bytes.
  EXPECT_EQ(answer_interface_request(table, "/assets/class-a.js")->body,
            answer_interface_request(table, "/assets/class-b.js")->body);
}

TEST(InterfaceFiles, MissingAssetsAreNotFoundButRoutesGetThePage) {
  TableBuilder builder;
  builder.add("/index.html", kPage).add("/assets/app-1a2b.js", "console.log(1)");
  InterfaceFileTable table = builder.build();
  // "/assets/%61pp.js" decodes to "/assets/app.js", which the table lacks. "/assets/sub/x" has no
  // extension and fails only because of its folder; "/style.css" fails only because of its
  // extension.
  for (std::string_view address :
       {"/assets/missing-ffff.js", "/assets/app-1a2b.js.map", "//assets/./gone.css?v=1",
        "/assets/%61pp.js", "/assets/sub/x", "/style.css", "/ui/theme.css?v=2", "/main.js",
        "/favicon.png"}) {
    EXPECT_FALSE(answer_interface_request(table, address).has_value()) << address;
  }
  // "/assets" lacks the slash of the folder prefix, and the other assets paths have that folder
  // deeper down. "/ui/page.html" is exempt as .html, and the leading dot of "/.hidden" does not
  // start an extension.
  for (std::string_view address :
       {"/assets", "/ui/assets/x", "/settings/assets", "/ui/page.html", "/.hidden"}) {
    auto answer = answer_interface_request(table, address);
    ASSERT_THAT(answer, IsOk()) << address;
    EXPECT_EQ(answer->served_key, "/index.html") << address;
  }
}

// "/b" counts as a route, so it passes through all the fallbacks and fails at the last one,
// /index.html.
TEST(InterfaceFiles, NoPageAtAllIsAnError) {
  TableBuilder builder;
  builder.add("/a.js", "x");
  EXPECT_FALSE(answer_interface_request(builder.build(), "/b").has_value());
}

// PNG bytes win over a .js name, while an unknown extension, or a dot in a folder name only, falls
// to text/html.
TEST(InterfaceFiles, ContentTypeSignatureWinsOverExtension) {
  EXPECT_EQ(interface_content_type("/x.js", kPng), "image/png");
  EXPECT_EQ(interface_content_type("/x.css", "body{}"), "text/css");
  EXPECT_EQ(interface_content_type("/x.unknown", "abc"), "text/html");
  EXPECT_EQ(interface_content_type("/a.b/c", "abc"), "text/html");
}

// Reads the page through the real table, so it also proves that the embedded stream decompresses.
TEST(InterfaceFiles, EmbeddedTableHoldsThePage) {
  auto answer = answer_interface_request(embedded_interface_files(), "/ui");
  ASSERT_THAT(answer, IsOk());
  EXPECT_THAT(answer->body, ::testing::HasSubstr("<html"));
}

}  // namespace
}  // namespace vimo::shell
