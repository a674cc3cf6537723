// Attachment upload, lookup and deletion against the fake server.
#include "src/assistant/attachments/attachments.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "src/assistant/testing/server_fixture.h"
#include "tests/support/temp_dir.h"

namespace vimo::assistant {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Runs the attachment coroutines to their end against the fake server and renders each outcome as
// text, so that one string comparison covers success and failure alike.
class AttachmentsTest : public testing::ServerFixture {
 protected:
  AttachmentServices services() { return {runtime_, servers_.http}; }

  // Creates missing parent folders, so "a/notes.txt" works in an empty directory. Binary mode
  // keeps line ends as given, and the temporary stream closes at the end of its statement, so the
  // content is written out before the path is returned.
  std::string write_file(const std::string& relative, const std::string& content) {
    std::filesystem::path path = dir_.path() / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }

  // Gives the response as compact JSON, or "error " followed by the JSON form of the error. Tests
  // can then match a prefix where the rest of a message may vary.
  std::string upload(const std::string& server, std::vector<std::string> paths) {
    auto result = run(upload_attachment(services(), server, std::move(paths)));
    if (!result) return "error " + compact(attachment_error_to_json(result.error()));
    return compact(upload_response_to_json(*result));
  }

  vimo::testing::TempDir dir_;
};

TEST_F(AttachmentsTest, UploadStreamsEveryFileAsOnePartOfOneForm) {
  // 3145745 bytes: the 17 extra ones keep the size off a power-of-two boundary, so the last piece
  // of the stream is a partial one.
  std::string big(3 * 1024 * 1024 + 17, '\0');
  // The pattern repeats every 251 bytes (0, 138, 25, ...). As 251 is an odd prime, blocks of a
  // power-of-two size start at shifting points of the pattern, and a lost or swapped block shows
  // up in the comparison.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7919 % 251);
  // Two files share their last component, which must not merge them, and the second holds a line
  // break and dashes that resemble a multipart delimiter.
  std::vector<std::string> paths = {write_file("a/notes.txt", "first"),
                                    write_file("b/notes.txt", "second\r\n--x--"),
                                    write_file("c/big.bin", big)};
  EXPECT_EQ(upload("s1", paths),
            R"({"acknowledged":true,"attachments":["att-1","att-2","att-3"]})");

  std::vector<vimo::testing::UploadRecord> uploads = assistant_.uploads();
  ASSERT_EQ(uploads.size(), 1u);
  const auto& form = uploads[0];
  EXPECT_THAT(form.content_type, StartsWith("multipart/form-data; boundary="));
  EXPECT_EQ(form.transfer_encoding, "chunked");
  EXPECT_EQ(form.token, "tok-1");
  ASSERT_EQ(form.files.size(), 3u);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"notes.txt", "first"}, {"notes.txt", "second\r\n--x--"}, {"big.bin", big}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(form.files[i].name, "files");
    EXPECT_EQ(form.files[i].filename, expected[i].first);
    // Compares inside EXPECT_TRUE, so a mismatch prints the index and not three megabytes of
    // content.
    EXPECT_TRUE(form.files[i].content == expected[i].second) << i;
  }
}

TEST_F(AttachmentsTest, FilesThatCannotBeSentAreRefusedBeforeAnythingIsSent) {
  std::string good = write_file("ok.txt", "x");
  std::string folder = (dir_.path() / "folder").string();
  std::filesystem::create_directories(folder);
  std::string fifo = (dir_.path() / "pipe").string();
  // Nobody opens the other end of this FIFO, so a plain blocking open for reading would hang the
  // test instead of failing it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string quoted = write_file("say \"hi\".txt", "x");
  std::string broken = write_file("line\nbreak.txt", "x");
  // The hex escape ends at the dot, so the name holds the single byte 0xff. It appears as 255 in
  // the expected list of bytes.
  std::string not_utf8 = write_file("bad\xff.txt", "x");
  std::string missing = (dir_.path() / "missing.txt").string();
  std::string through_missing = (dir_.path() / "nowhere" / "a.txt").string();
  // Goes through a regular file as if it were a folder. The system answers ENOTDIR here and ENOENT
  // for the two paths above, and both must come out as FileNotFound.
  std::string through_file = good + "/a.txt";

  struct Case {
    std::string server;
    std::vector<std::string> paths;
    std::string expected;
  };
  // The expected texts are prefixes. The first case has a good file before the missing one, to
  // show that an opened file alone sends nothing. The two "ghost" cases fix the order of the
  // checks: a missing file is reported before the unknown server, which shows only once the files
  // are fine.
  const std::vector<Case> cases = {
      {"s1", {good, missing}, R"(error {"FileNotFound":{"file":)" + compact(json::Value(missing))},
      {"s1", {through_missing}, R"(error {"FileNotFound":{"file":)"},
      {"s1", {through_file}, R"(error {"FileNotFound":{"file":)"},
      {"ghost", {missing}, R"(error {"FileNotFound")"},
      {"s1", {folder}, R"x(error {"Io":{"source":"Is a directory (os error 21)"}})x"},
      {"s1", {fifo}, R"(error {"Io":{"source":"not a regular file"}})"},
      {"s1", {quoted}, R"(error {"Io":{"source":"the file name holds)"},
      {"s1", {broken}, R"(error {"Io":{"source":"the file name holds)"},
      {"s1",
       {not_utf8},
       R"(error {"NonUtf8Filename":{"filename":{"Unix":[98,97,100,255,46,116,120,116]}}})"},
      {"ghost", {good}, R"(error {"ServerNotFound":{"id":"ghost"}})"},
  };
  for (const Case& c : cases) {
    EXPECT_THAT(upload(c.server, c.paths), StartsWith(c.expected)) << c.paths.back();
  }
  // Checked once after the loop, so it covers all the cases together.
  EXPECT_TRUE(assistant_.uploads().empty());
}

TEST_F(AttachmentsTest, ATokenThatCannotBeAHeaderIsNotSent) {
  // Put into a header as it is, this token would end its line after "tok" and begin a second
  // header.
  servers_.store.save_access_token({"s1", "tok\r\nX-Evil: 1", 3600});
  EXPECT_THAT(upload("s1", {write_file("a.txt", "x")}),
              StartsWith(R"(error {"HttpRequestError":{"source":{"SendError")"));
  EXPECT_TRUE(assistant_.uploads().empty());
}

TEST_F(AttachmentsTest, UploadReplies) {
  std::string file = write_file("a.txt", "x");
  struct Case {
    int status;
    std::string body;
    std::string expected;
  };
  // The first body has a member the record lacks, which is dropped. The second gives the fields by
  // position in an array, which the decoder accepts as well. The 302 is reported as a failed
  // request, so the redirect is not followed.
  const std::vector<Case> cases = {
      {200, R"({"acknowledged":true,"attachments":["x"],"extra":1})",
       R"({"acknowledged":true,"attachments":["x"]})"},
      {200, R"([false,[]])", R"({"acknowledged":false,"attachments":[]})"},
      {200, R"({"acknowledged":true})",
       R"(error {"JsonDecodingError":{"source":"missing field `attachments`)"},
      {500, R"({"status":500})",
       R"(error {"HttpRequestError":{"source":{"RequestFailed":{"status":500,)"},
      {302, "", R"(error {"HttpRequestError":{"source":{"RequestFailed":{"status":302,)"},
  };
  for (const Case& c : cases) {
    // Sets the fake server's reply for this path; despite the name it serves the 200 cases too.
    fake_.fail_path("/attachment/_upload", c.status, c.body);
    EXPECT_THAT(upload("s1", {file}), StartsWith(c.expected)) << c.body;
  }
}

TEST_F(AttachmentsTest, AnEmptyListStillSendsTheRequest) {
  fake_.fail_path("/attachment/_upload", 200, R"({"acknowledged":true,"attachments":[]})");
  EXPECT_EQ(upload("s1", {}), R"({"acknowledged":true,"attachments":[]})");
  // The reply alone would not prove that a request went out, so the count is checked as well.
  EXPECT_EQ(fake_.requests("/attachment/_upload"), 1);
}

TEST_F(AttachmentsTest, LookupPassesTheReplyThrough) {
  upload("s1", {write_file("a.txt", "abc")});
  // "nope" names no stored attachment. It is simply absent from the hits and does not fail the
  // lookup.
  auto found = run(get_attachment_by_ids(services(), "s1", {"att-1", "nope"}));
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(compact(*found),
            R"({"hits":{"hits":[{"_id":"att-1","_source":{"name":"a.txt","size":3}}]}})");

  struct Case {
    std::string server;
    int status;
    std::string body;
    std::string expected;
  };
  // A reply needs no particular shape: an array and a bare number pass, while text after the value
  // does not. The unknown server shows up inside HttpRequestError here, unlike in an upload.
  const std::vector<Case> cases = {
      {"s1", 200, "[1,2]", "[1,2]"},
      {"s1", 200, " 3 ", "3"},
      {"s1", 200, "{} x", R"(error {"JsonDecodingError")"},
      {"s1", 404, R"({"status":404})",
       R"(error {"HttpRequestError":{"source":{"RequestFailed":{"status":404)"},
      {"ghost", 200, "{}",
       R"(error {"HttpRequestError":{"source":{"ServerNotFound":{"id":"ghost"}}}})"},
  };
  for (const Case& c : cases) {
    fake_.fail_path("/attachment/_search", c.status, c.body);
    auto result = run(get_attachment_by_ids(services(), c.server, {"att-1"}));
    std::string shown =
        result ? compact(*result) : "error " + compact(attachment_error_to_json(result.error()));
    EXPECT_THAT(shown, StartsWith(c.expected)) << c.body;
  }
}

TEST_F(AttachmentsTest, DeleteReportsWhetherTheServerDeleted) {
  // The two files become att-1 and att-2. The second name holds characters with a meaning in URLs,
  // which a form can carry.
  upload("s1", {write_file("a.txt", "abc"), write_file("x?y#z.txt", "d")});
  auto show = [&](const std::string& id) {
    auto result = run(delete_attachment(services(), "s1", id));
    return result ? compact(json::Value(*result))
                  : "error " + compact(attachment_error_to_json(result.error()));
  };
  EXPECT_EQ(show("att-1"), "true");
  // Deleting the same id again meets a 404, which is an error and not false.
  EXPECT_THAT(show("att-1"),
              StartsWith(R"(error {"HttpRequestError":{"source":{"RequestFailed":{"status":404)"));
  // An id with path and query characters stays one segment: it names no other attachment.
  EXPECT_THAT(show("../att-2?x#y"), StartsWith(R"(error {"HttpRequestError")"));
  // Checks the raw request target: the slash, the question mark and the hash all arrive encoded.
  EXPECT_EQ(assistant_.targets().back(), "/attachment/..%2Fatt-2%3Fx%23y");
  // att-2 is still there to be deleted, so the call before did not reach it.
  EXPECT_EQ(show("att-2"), "true");

  // Only the exact word counts. The differently cased, the other and the empty result are all
  // successful calls that answer false.
  for (std::string result : {"Deleted", "not_found", ""}) {
    fake_.fail_path("/attachment/att-9", 200, R"({"_id":"att-9","result":")" + result + "\"}");
    EXPECT_EQ(show("att-9"), "false") << result;
  }
  // The right result does not help when `_id` is missing, as the record is decoded whole first.
  fake_.fail_path("/attachment/att-9", 200, R"({"result":"deleted"})");
  EXPECT_THAT(show("att-9"),
              StartsWith(R"(error {"JsonDecodingError":{"source":"missing field `_id`)"));
}

}  // namespace
}  // namespace vimo::assistant

namespace vimo::assistant {
namespace {

// The upload takes the certificate setting of the server it goes to, as every request does.
TEST(AttachmentCertificates, UploadFollowsTheServersCertificateSetting) {
  vimo::testing::bypass_proxy_for_loopback();
  vimo::testing::FakeAssistant assistant;
  vimo::testing::FakeServer tls(vimo::testing::Tls::kSelfSigned);
  assistant.serve(tls);
  ASSERT_TRUE(tls.start());
  vimo::testing::TempDir dir;
  std::string file = (dir.path() / "a.txt").string();
  std::ofstream(file) << "abc";
  runtime::Runtime rt(1, 1);
  auto engine = http::start_curl_engine();
  // The transport allows self-signed certificates for both rounds, so the differing outcome below
  // comes from the server's own entry.
  http::CurlHttpClient transport(engine, {.allow_self_signed = true});
  settings::MemoryKvStores stores;
  os::MemoryCredentialStore credentials;
  search::SearchSourceRegistry registry;
  server::Servers servers(
      stores, credentials, transport, [] { return std::string("en_US"); }, registry, rt);
  // Both rounds use the same endpoint and file and differ in the `builtin` flag and the id: the
  // user's own server is reached, the built-in one is refused over its self-signed certificate.
  for (bool builtin : {false, true}) {
    server::Server s = server::default_server();
    s.id = builtin ? "builtin" : "mine";
    s.builtin = builtin;
    s.endpoint = tls.base_url();
    servers.store.save_server(s);
    // get() blocks the test thread until the coroutine has finished on the runtime's executor, so
    // `s` and the services outlive the call.
    auto result =
        boost::asio::co_spawn(rt.executor(), upload_attachment({rt, servers.http}, s.id, {file}),
                              boost::asio::use_future)
            .get();
    EXPECT_EQ(result.has_value(), !builtin) << s.id;
  }
  // `rt` is declared before the transport and the servers and would be destroyed after them, so it
  // is shut down here while they still exist.
  rt.shutdown();
}

}  // namespace
}  // namespace vimo::assistant
