/*
 * Starts a real ViewPageServer on loopback and checks which requests get a file and which
 * addresses still answer after another start. The fixture puts two view folders beside a file that
 * must stay out of reach. Tests call serve_folder, split the returned base address into port and
 * secret with port_of and secret_of, and build their requests from the two parts. Ordinary fetches
 * go through httplib, while targets and Host values that must arrive unaltered go through
 * status_of on a raw socket.
 */
#include "src/open/view_server.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <fstream>
#include <thread>

#include "src/os/http_server/test_socket.h"
#include "tests/support/temp_dir.h"

namespace vimo::open {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
namespace fs = std::filesystem;

uint16_t port_of(const std::string& base) {
  return static_cast<uint16_t>(std::stoi(base.substr(base.rfind(':') + 1)));
}

// The secret first segment of the server's addresses, "/0123…".
std::string secret_of(const std::string& base) {
  return base.substr(base.find('/', std::string_view("http://").size()));
}

// The status line of a raw GET of `target`, sent exactly as written.
std::string status_of(uint16_t port, std::string_view target, std::string host = "") {
  // An empty `host` stands for the server's own address with its port, the only Host the tests
  // expect to be answered.
  if (host.empty()) host = fmt::format("127.0.0.1:{}", port);
  os::testing::TestSocket socket(port);
  socket.send(fmt::format("GET {} HTTP/1.1\r\nHost: {}\r\nConnection: close\r\n\r\n",
                          target, host));
  std::string reply = socket.read_until("\r\n", std::chrono::seconds(5));
  return reply.substr(0, reply.find("\r\n"));
}

class ViewServerTest : public ::testing::Test {
 protected:
  // secret.txt lies one level above both served folders, where "/../secret.txt" would lead. Each
  // index.html names its folder, so a body tells which folder was served.
  ViewServerTest() {
    for (const char* name : {"one", "two"}) {
      fs::create_directories(dir / name / "js");
      std::ofstream(dir / name / "index.html") << "<p>" << name << "</p>";
      std::ofstream(dir / name / "js" / "app.js") << "app";
    }
    std::ofstream(dir / "secret.txt") << "secret";
  }
  vimo::testing::TempDir dir;
  // Declared after `dir`, so it is destroyed first and stops serving before the folder object
  // goes.
  ViewPageServer server;
};

TEST_F(ViewServerTest, ServesThePageAndTheFilesBesideIt) {
  auto base = server.serve_folder(dir / "one");
  ASSERT_TRUE(base.has_value()) << base.error();
  EXPECT_THAT(*base, ::testing::MatchesRegex("http://127\\.0\\.0\\.1:[0-9]+/[0-9a-f]{32}"));
  httplib::Client client("127.0.0.1", port_of(*base));
  auto page = client.Get(secret_of(*base) + "/index.html");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->body, "<p>one</p>");
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
  auto script = client.Get(secret_of(*base) + "/js/app.js");
  ASSERT_TRUE(script);
  EXPECT_EQ(script->body, "app");
  EXPECT_EQ(script->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
}

TEST_F(ViewServerTest, RefusesEveryWayOutOfTheFolder) {
  // The link's name is inside the folder but its target is not, so a check of the requested path
  // alone would let "/out.txt" through.
  fs::create_symlink(dir / "secret.txt", dir / "one" / "out.txt");
  auto base = server.serve_folder(dir / "one");
  ASSERT_TRUE(base.has_value());
  uint16_t port = port_of(*base);
  std::string secret = secret_of(*base);
  // Covers plain, encoded and doubly encoded dots ("%252e" decodes once to "%2e"), encoded
  // slashes, absolute paths and the link.
  for (const std::string& target : std::vector<std::string>{
           "/../secret.txt", "/js/../../secret.txt", "/%2e%2e/secret.txt", "/%2E%2E%2Fsecret.txt",
           "/js/%2e%2e/%2e%2e/secret.txt", "/%252e%252e/secret.txt", "/..%2fsecret.txt",
           "/%2fetc%2fpasswd", "//etc/passwd", "/" + (dir / "secret.txt").string(),
           "/out.txt"}) {
    EXPECT_THAT(status_of(port, secret + target),
                ::testing::AnyOf(HasSubstr(" 400 "), HasSubstr(" 403 "), HasSubstr(" 404 ")))
        << target;
  }
  // An ordinary file must still be served, or a server refusing everything would pass the loop
  // above.
  EXPECT_THAT(status_of(port, secret + "/js/app.js"), HasSubstr(" 200 "));
}

// Knowing the port is not enough: the secret segment and the server's own Host are needed.
TEST_F(ViewServerTest, AnswersOnlyItsOwnSecretAddressAndHost) {
  auto base = server.serve_folder(dir / "one");
  ASSERT_TRUE(base.has_value());
  uint16_t port = port_of(*base);
  std::string secret = secret_of(*base);
  std::string wrong = secret;
  // Changes the last digit only, so the wrong secret keeps its length and stays hexadecimal.
  wrong.back() = wrong.back() == '0' ? '1' : '0';
  for (const std::string& target :
       {std::string("/index.html"), std::string("/js/app.js"), secret, wrong + "/index.html",
        secret.substr(0, secret.size() - 1) + "/index.html", "http://127.0.0.1" + secret +
        "/../index.html"}) {
    EXPECT_THAT(status_of(port, target), ::testing::AnyOf(HasSubstr(" 400 "), HasSubstr(" 404 ")))
        << target;
  }
  for (const std::string& host : {fmt::format("localhost:{}", port),
                                  fmt::format("attacker.example:{}", port), std::string("127.0.0.1")}) {
    EXPECT_THAT(status_of(port, secret + "/index.html", host), HasSubstr(" 404 ")) << host;
  }
  EXPECT_THAT(status_of(port, secret + "/index.html"), HasSubstr(" 200 "));
  // Every start has a secret of its own.
  auto again = server.serve_folder(dir / "one");
  ASSERT_TRUE(again.has_value());
  EXPECT_NE(secret_of(*again), secret);
}

TEST_F(ViewServerTest, OpeningAnotherViewStopsTheFirstServer) {
  auto first = server.serve_folder(dir / "one");
  ASSERT_TRUE(first.has_value());
  auto second = server.serve_folder(dir / "two");
  ASSERT_TRUE(second.has_value());
  EXPECT_NE(*first, *second);
  // A Result is false only when no response came at all; an error status would still make it true.
  EXPECT_FALSE(httplib::Client("127.0.0.1", port_of(*first)).Get(secret_of(*first) + "/index.html"));
  auto page = httplib::Client("127.0.0.1", port_of(*second)).Get(secret_of(*second) + "/index.html");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->body, "<p>two</p>");
}

TEST_F(ViewServerTest, OpeningsAtTheSameMomentLeaveOneServer) {
  std::vector<std::string> bases(8);
  {
    // The jthreads join when the vector leaves this block, so all of `bases` is written before it
    // is read. Each thread writes an element of its own.
    std::vector<std::jthread> threads;
    for (size_t i = 0; i < bases.size(); ++i) {
      threads.emplace_back([&, i] { bases[i] = server.serve_folder(dir / "one").value_or(""); });
    }
  }
  int answering = 0;
  for (const std::string& base : bases) {
    // A failed start shows as an empty string. Every call must succeed, even if a later one then
    // stopped its server.
    ASSERT_FALSE(base.empty());
    if (httplib::Client("127.0.0.1", port_of(base)).Get(secret_of(base) + "/index.html")) {
      ++answering;
    }
  }
  EXPECT_EQ(answering, 1);
}

TEST_F(ViewServerTest, AFolderThatCannotBeOpenedIsAnError) {
  auto base = server.serve_folder(dir / "missing");
  ASSERT_FALSE(base.has_value());
  EXPECT_THAT(base.error(), HasSubstr("cannot be served: No such file or directory"));
}

}  // namespace
}  // namespace vimo::open
