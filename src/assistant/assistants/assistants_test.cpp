// The assistant reads against two fake servers.
#include "src/assistant/assistants/assistants.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "src/assistant/testing/server_fixture.h"

namespace vimo::assistant {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Runs each read to completion and compares compact JSON text. `fake_` and `assistant_` stand
// behind the server id "s1"; `second_` and `second_assistant_` belong to the other server.
class AssistantsTest : public testing::ServerFixture {
 protected:
  AssistantServices services() { return {servers_.http, registry_}; }

  // The reply's JSON, or the error's JSON form.
  std::string get(const std::string& server, const std::string& id) {
    return shown(run(assistant_get(services(), server, id)));
  }
  std::string get_multi(const std::string& id) {
    return shown(run(assistant_get_multi(services(), id)));
  }
  // The "error " prefix lets one string comparison tell a failure from a JSON answer.
  static std::string shown(const HttpResult<json::Value>& result) {
    if (!result) return "error " + compact(http::serialize_http_request_error(result.error()));
    return compact(*result);
  }
};

TEST_F(AssistantsTest, GetAnswersTheServersJsonAndKeepsItsNotFoundRecord) {
  assistant_.put_assistant("a1", R"({"name":"Helper"})");
  EXPECT_EQ(get("s1", "a1"), R"({"_id":"a1","found":true,"_source":{"name":"Helper"}})");
  // The fake's record for an unknown id comes back as a value, while the unknown server "ghost" is
  // an error.
  EXPECT_EQ(get("s1", "nope"), R"({"_id":"nope","found":false})");
  EXPECT_EQ(get("ghost", "a1"), R"(error {"ServerNotFound":{"id":"ghost"}})");
}

TEST_F(AssistantsTest, GetLooksAtTheStatus) {
  struct Case {
    int status;
    std::string body;
    std::string expected;
  };
  // The 429 body is valid JSON and still fails, because only a 404 may be kept; the 404 row fails
  // because its body does not parse. The two 200 rows show that an empty body and text after a
  // complete value are both decoding errors. Some expected texts are cut short, hence the prefix
  // match below.
  const std::vector<Case> cases = {
      {500, R"({"error":{"reason":"boom"},"status":500})",
       R"(error {"RequestFailed":{"status":500,"error_response_body_str":"{\"error\":{\"reason\":\"boom\"},\"status\":500}","vimo_server_api_error_response_body":{)"},
      {429, "\"slow down\"",
       R"(error {"RequestFailed":{"status":429,"error_response_body_str":"\"slow down\"","vimo_server_api_error_response_body":null}})"},
      {404, "not json",
       R"(error {"RequestFailed":{"status":404,"error_response_body_str":"not json","vimo_server_api_error_response_body":null}})"},
      {200, "", "error {\"DecodeResponseError\""},
      {200, "{\"a\":1} trailing", "error {\"DecodeResponseError\""},
  };
  for (const Case& c : cases) {
    fake_.fail_path("/assistant/a1", c.status, c.body);
    EXPECT_THAT(get("s1", "a1"), ::testing::StartsWith(c.expected)) << c.status << " " << c.body;
  }
}

TEST_F(AssistantsTest, IdsAreOnePathSegment) {
  for (std::string id : {"../../provider/_info", "a?b=c", "x#y", "sp ace/ü"}) {
    assistant_.put_assistant(id, R"({"n":1})");
    std::string reply = get("s1", id);
    EXPECT_THAT(reply, HasSubstr(R"("found":true)")) << id;
    EXPECT_THAT(reply, HasSubstr(compact(json::Value(id)))) << id;
  }
  // The dots stay as they are, but with each "/" encoded as %2F they cannot act as path steps. "ü"
  // is two UTF-8 bytes, so it becomes %C3%BC. The list also checks that each id caused exactly one
  // request, in order.
  EXPECT_THAT(assistant_.targets(),
              ElementsAre("/assistant/..%2F..%2Fprovider%2F_info", "/assistant/a%3Fb%3Dc",
                          "/assistant/x%23y", "/assistant/sp%20ace%2F%C3%BC"));
}

TEST_F(AssistantsTest, SearchPostsTheQueryTexts) {
  assistant_.put_assistant("a1", R"({"name":"One"})");
  auto plain = run(assistant_search(services(), "s1", std::nullopt));
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(compact(*plain), R"({"hits":{"hits":[{"_id":"a1","_source":{"name":"One"}}]}})");
  auto with_query =
      run(assistant_search(services(), "s1", std::vector<std::string>{"from=0", "q=a b", "bare"}));
  ASSERT_TRUE(with_query.has_value());
  // The first call has no query and so no "?". In the second, the space in "q=a b" is sent as "+",
  // and "bare" stays a name without "=".
  EXPECT_THAT(assistant_.targets(),
              ElementsAre("/assistant/_search", "/assistant/_search?from=0&q=a+b"));

  fake_.fail_path("/assistant/_search", 503, R"({"status":503})");
  auto failed = run(assistant_search(services(), "s1", std::nullopt));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().status(), 503);
}

TEST_F(AssistantsTest, GetMultiTakesTheServerThatHoldsTheAssistant) {
  const std::string held = R"({"_id":"a1","found":true,"_source":{"n":2}})";
  struct Case {
    // Shown when a row fails.
    std::string name;
    std::optional<int> first_status;  // s1 answers this status instead of its own reply
    bool second_holds;
    std::optional<int> second_status;
    std::string expected;
  };
  // The rows cover the ways two answers combine: a find wins over a failure, one plain "not here"
  // is enough for null, and an error needs both requests to fail.
  const std::vector<Case> cases = {
      {"only the second holds it", std::nullopt, true, std::nullopt, held},
      {"the first fails, the second holds it", 500, true, std::nullopt, held},
      {"one fails, the other does not hold it", 500, false, std::nullopt, "null"},
      {"nobody holds it", std::nullopt, false, std::nullopt, "null"},
      {"every request fails", 502, false, 502, R"(error {"RequestFailed":{"status":502)"},
  };
  // Both fakes outlive a row, so forced statuses are cleared first and the second server's record
  // is removed at the end; otherwise one row would decide the next.
  for (const Case& c : cases) {
    fake_.clear_failures();
    second_.clear_failures();
    if (c.first_status) fake_.fail_path("/assistant/a1", *c.first_status, "{}");
    if (c.second_status) second_.fail_path("/assistant/a1", *c.second_status, "{}");
    if (c.second_holds) second_assistant_.put_assistant("a1", R"({"n":2})");
    EXPECT_THAT(get_multi("a1"), ::testing::StartsWith(c.expected)) << c.name;
    second_assistant_.remove_assistant("a1");
  }
}

// Neither reply counts as a find: in the first the member is a string, in the second the object
// sits inside an array. Both are still successful answers, so the result is null and not an error.
TEST_F(AssistantsTest, GetMultiCountsOnlyABooleanFound) {
  fake_.fail_path("/assistant/a1", 200, R"({"found":"true"})");
  second_.fail_path("/assistant/a1", 200, R"([{"found":true}])");
  EXPECT_EQ(get_multi("a1"), "null");
}

TEST_F(AssistantsTest, GetMultiAsksOnlyServerSources) {
  search::SearchSourceRegistry others;
  // This source carries the id of a real server that holds "a1" but has the type "local". Asking
  // it would find the record, so null and the empty request list show that the type decides.
  others.register_source(std::make_shared<testing::ServerIdSource>("s1", "local"));
  assistant_.put_assistant("a1", "{}");
  auto reply = run(assistant_get_multi({servers_.http, others}, "a1"));
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(compact(*reply), "null");
  EXPECT_TRUE(assistant_.targets().empty());
}

}  // namespace
}  // namespace vimo::assistant
