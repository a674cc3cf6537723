// The session commands against the fake server's sessions: the request each sends, what
// each answers, and the failures, with hostile session ids.
#include "src/assistant/sessions/session_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "src/assistant/chat/chat_test_fixture.h"

namespace vimo::assistant {
namespace {

using ::testing::HasSubstr;

// Starts each test with one session, "s1", titled "plan the trip", which the chat_create call in
// `SetUp` makes on the fake server. The base `SetUp` must run first because it starts that server
// and stores "team", and `start` must precede `call`, which needs the dispatcher.
class SessionCommandsTest : public testing::ChatFixture {
 protected:
  void SetUp() override {
    ChatFixture::SetUp();
    start([this](dispatch::CommandTable& table) { register_session_commands(table, http_); });
    ASSERT_EQ(
        call("chat_create", R"({"serverId":"team","message":"plan the trip","clientId":"c"})"),
        R"({"ok":true,"value":null})");
  }

  // The value of a reply that succeeded, as compact JSON.
  std::string value(std::string_view name, std::string_view args) {
    auto reply = json::parse(call(name, args));
    EXPECT_TRUE(reply->find("ok")->as_bool()) << name << " " << args;
    return json::to_compact(*reply->find("value"));
  }
};

// The cases run in order against one server and build on each other: the search for "Tri" finds s1
// only because the update before it set the title to "Trip", and the delete comes last because the
// others need s1. The cancel case with parameters also shows the empty array "x" being dropped and
// the space in "m 1" sent as "+".
TEST_F(SessionCommandsTest, EachCommandSendsItsRequestAndAnswersAsTheServerDid) {
  struct Case {
    std::string_view command, args, target, value;
  };
  const Case cases[] = {
      {"open_session_chat", R"({"sessionId":"s1"})", "POST /chat/s1/_open",
       R"("{\"acknowledged\":true,\"action\":\"open\",\"session\":\"s1\"}")"},
      {"close_session_chat", R"({"sessionId":"s1"})", "POST /chat/s1/_close",
       R"("{\"acknowledged\":true,\"action\":\"close\",\"session\":\"s1\"}")"},
      {"cancel_session_chat",
       R"({"sessionId":"s1","queryParams":{"message_id":"m 1","n":2,"x":[]}})",
       "POST /chat/s1/_cancel?message_id=m+1&n=2",
       R"("{\"acknowledged\":true,\"action\":\"cancel\",\"session\":\"s1\"}")"},
      {"cancel_session_chat", R"({"sessionId":"s1","queryParams":null})", "POST /chat/s1/_cancel",
       R"("{\"acknowledged\":true,\"action\":\"cancel\",\"session\":\"s1\"}")"},
      {"session_chat_history", R"({"sessionId":"s1","from":0,"size":20})",
       "GET /chat/s1/_history?from=0&size=20",
       R"("{\"session\":\"s1\",\"from\":\"0\",\"size\":\"20\",\"messages\":[\"plan the trip\"]}")"},
      {"chat_history", R"({"from":0,"size":20,"query":""})", "GET /chat/_history?from=0&size=20",
       R"("{\"sessions\":[{\"id\":\"s1\",\"title\":\"plan the trip\"}]}")"},
      {"chat_history", R"({"from":5,"size":1,"query":"a=b"})",
       "GET /chat/_history?from=5&size=1&query=a%3Db", R"("{\"sessions\":[]}")"},
      {"update_session_chat", R"({"sessionId":"s1"})", "PUT /chat/s1", "true"},
      {"update_session_chat", R"({"sessionId":"s1","title":"Trip","context":{"k":[1]}})",
       "PUT /chat/s1", "true"},
      {"chat_history", R"({"from":0,"size":20,"query":"Tri"})",
       "GET /chat/_history?from=0&size=20&query=Tri",
       R"("{\"sessions\":[{\"id\":\"s1\",\"title\":\"Trip\"}]}")"},
      {"update_session_chat", R"({"sessionId":"s9","title":"x"})", "PUT /chat/s9", "false"},
      {"delete_session_chat", R"({"sessionId":"s1"})", "DELETE /chat/s1", "true"},
  };
  for (const Case& c : cases) {
    // Splices the server id into each case's object by dropping its opening brace:
    // {"sessionId":"s1"} becomes {"serverId":"team","sessionId":"s1"}. The arguments must
    // therefore be an object with at least one member.
    std::string args = R"({"serverId":"team",)" + std::string(c.args.substr(1));
    EXPECT_EQ(value(c.command, args), c.value) << c.command << " " << c.args;
    EXPECT_EQ(chat_.targets().back(), c.target);
  }
  std::vector<std::string> bodies = chat_.bodies();
  // Counted from the end, so the positions depend on the last five cases: the update without
  // fields is fifth from last, the "Trip" update fourth, followed by the search, the s9 update and
  // the delete. Adding or moving a case there shifts both indexes.
  EXPECT_EQ(bodies[bodies.size() - 5], "{}");
  EXPECT_EQ(bodies[bodies.size() - 4], R"({"title":"Trip","context":{"k":[1]}})");
}

// Compares the exact error JSON for an unknown session and an unknown server. The same 404 leaves
// both body fields null for delete but fills them for the history command, once as the raw text
// and once as the parsed error object.
TEST_F(SessionCommandsTest, FailuresAreRequestErrors) {
  constexpr std::string_view kNotFound =
      R"({"error":{"type":"not_found","reason":"no such session"},"status":404})";
  struct Case {
    std::string_view command, args;
    std::string error;
  };
  const Case cases[] = {
      // Delete looks at the status only.
      {"delete_session_chat", R"({"serverId":"team","sessionId":"s9"})",
       R"({"RequestFailed":{"status":404,"error_response_body_str":null,"vimo_server_api_error_response_body":null}})"},
      {"open_session_chat", R"({"serverId":"nope","sessionId":"s1"})",
       R"({"ServerNotFound":{"id":"nope"}})"},
      {"session_chat_history", R"({"serverId":"team","sessionId":"s9","from":0,"size":1})",
       R"({"RequestFailed":{"status":404,"error_response_body_str":)" +
           json::to_compact(json::Value(kNotFound)) +
           R"(,"vimo_server_api_error_response_body":{"error":{"root_cause":null,"type":"not_found","reason":"no such session","caused_by":null},"status":404}}})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(call(c.command, c.args), R"({"ok":false,"value":)" + c.error + "}") << c.command;
  }
  // A status outside 200..299 is no content, a redirect that was not followed included.
  fake_.fail_path("/chat/_history", 300, R"({"moved":true})");
  EXPECT_THAT(
      call("chat_history", R"({"serverId":"team","from":0,"size":1})"),
      HasSubstr(R"({"RequestFailed":{"status":300,"error_response_body_str":"{\"moved\":true}")"));
  // An empty body with status 200 is a success whose value is the empty string, not null.
  fake_.fail_path("/chat/_history", 200, "");
  EXPECT_EQ(call("chat_history", R"({"serverId":"team","from":0,"size":1})"),
            R"({"ok":true,"value":""})");
}

// Each id contains characters that would change the request's path or query if they were inserted
// as they are: "s1?x=1" and "s1#f" would both address s1. Encoded, they name sessions that do not
// exist, so update answers false and delete fails with 404.
TEST_F(SessionCommandsTest, SessionIdsStayOneSegment) {
  for (std::string_view id : {"../_history", "s1?x=1", "s1#f", ".."}) {
    // Written as a JSON string literal, quotes included, so it can be inserted directly as the
    // member's value.
    std::string quoted = json::to_compact(json::Value(id));
    EXPECT_EQ(value("update_session_chat",
                    R"({"serverId":"team","title":"t","sessionId":)" + quoted + "}"),
              "false")
        << id;
    EXPECT_THAT(call("delete_session_chat", R"({"serverId":"team","sessionId":)" + quoted + "}"),
                HasSubstr(R"("status":404)"));
  }
  // Checks for a subset in any order, since the recorded targets also include the other requests
  // of this test. The dots of ".." are encoded as well, giving "%2E%2E", because a bare ".."
  // segment could be resolved away as a parent path.
  EXPECT_THAT(chat_.targets(),
              ::testing::IsSupersetOf({"PUT /chat/..%2F_history", "DELETE /chat/s1%3Fx%3D1",
                                       "DELETE /chat/s1%23f", "PUT /chat/%2E%2E"}));
  // Session s1 is still there: no id reached it.
  EXPECT_THAT(value("chat_history", R"({"serverId":"team","from":0,"size":9})"), HasSubstr("s1"));
}

}  // namespace
}  // namespace vimo::assistant
