// The chat commands against the fake server: lines forwarded in order and whole, the
// request each call sends, the failures before and during a reply, hostile ids, quick
// questions with their icon members cut out, and many chats at once.
#include "src/assistant/chat/chat_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "src/assistant/chat/chat_test_fixture.h"
#include "src/assistant/chat/icon_members.h"
#include "src/assistant/chat/query_params.h"

namespace vimo::assistant {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// What a successful chat command answers, since its content travels as events.
constexpr std::string_view kNull = R"({"ok":true,"value":null})";

// Builds the expected failure text. The message goes through the JSON writer, so quotes in it are
// escaped as in the real answer.
std::string failure(std::string_view text) {
  return R"({"ok":false,"value":)" + json::to_compact(json::Value(text)) + "}";
}

TEST(QueryParams, OneTextPerScalarMember) {
  // Null, the array and the object give no parameter. 3.50 keeps its final zero, so the number is
  // passed on as it was written.
  auto params = json::parse(R"({"a":"x y","b":3.50,"c":true,"d":null,"e":[1],"f":{},"g":"p=q"})");
  ASSERT_TRUE(params.has_value());
  // The texts are not yet encoded: "g=p=q" keeps its second equals sign, and encoding happens when
  // the request is sent.
  EXPECT_THAT(query_params_to_query_strings(params->as_object()),
              ::testing::Optional(ElementsAre("a=x y", "b=3.50", "c=true", "g=p=q")));
  // An empty object gives an empty list and no object gives no list; the two are not merged.
  EXPECT_THAT(query_params_to_query_strings(json::Object()), ::testing::Optional(IsEmpty()));
  EXPECT_EQ(query_params_to_query_strings(std::nullopt), std::nullopt);
}

TEST(IconMembers, CutFromJsonQuestionsOnly) {
  struct Case {
    std::string_view question, sent;
  };
  // Covers the comma on either side of a cut member, nested icons, and an escaped quote that must
  // not end the value early. The text with the trailing comma is not valid JSON, so it stays
  // unchanged although it holds an icon.
  const Case cases[] = {
      {R"({"name":"a","icon":"data:x","id":1})", R"({"name":"a","id":1})"},
      // Last member: no comma is left behind.
      {R"({"name":"a", "icon" : "i"})", R"({"name":"a"})"},
      {R"([{"icon":"i","x":{"icon":"j","k":2}}])", R"([{"x":{"k":2}}])"},
      {R"({"icon":"a\"b","n":1})", R"({"n":1})"},
      // Only text icons named exactly "icon" go; without one the text is kept as written.
      {R"({"app_icon":"i", "n": 1})", R"({"app_icon":"i", "n": 1})"},
      {R"({"icon":{"src":"i"}})", R"({"icon":{"src":"i"}})"},
      {R"(show "icon": "x", please)", R"(show "icon": "x", please)"},
      {R"({"icon":"i",})", R"({"icon":"i",})"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(strip_icon_members(c.question), c.sent) << c.question;
}

class ChatCommandsTest : public testing::ChatFixture {
 protected:
  // The base fixture is set up first, then the services are started, so each test begins with
  // commands it can call.
  void SetUp() override {
    ChatFixture::SetUp();
    start();
  }
};

TEST_F(ChatCommandsTest, CreateForwardsEveryLineWholeAndInOrder) {
  EXPECT_EQ(call("chat_create", R"({"serverId":"team","message":"hi","clientId":"c1",
                                   "queryParams":{"script":"mixed"}})"),
            kNull);
  // The "mixed" reply covers the limits of line splitting: an empty line is still a line, a
  // carriage return inside one is kept, 9000 characters arrive as one piece, and the last line
  // counts without a line end.
  EXPECT_THAT(lines_of("c1"),
              ElementsAre(R"("one")", R"("two")", R"("")", R"("carriage\rinside")",
                          "\"" + std::string(9000, 'x') + "\"", R"("last without end")"));
  EXPECT_THAT(chat_.targets(), ElementsAre("POST /chat/_create?script=mixed"));
  EXPECT_THAT(chat_.bodies(), ElementsAre(R"({"message":"hi"})"));
  auto headers = chat_.last_headers();
  EXPECT_EQ(headers["x-api-token"], "tok-team");
  EXPECT_EQ(headers["x-app-lang"], "en_US");
  // The request goes out without a content type, although its body is JSON.
  EXPECT_EQ(headers.count("content-type"), 0u);
}

TEST_F(ChatCommandsTest, BodyAndQueryFollowTheArguments) {
  struct Case {
    std::string_view args, body, target;
  };
  // An empty `queryParams` adds no question mark, and a null member is left out. The value "a=b c"
  // is encoded to "a%3Db+c", so its equals sign cannot be taken for the separator.
  const Case cases[] = {
      {R"("attachments":["a1"])", R"({"attachments":["a1"]})", "POST /chat/_create"},
      {R"("message":"","attachments":["a1"],"queryParams":{})",
       R"({"message":"","attachments":["a1"]})", "POST /chat/_create"},
      {R"("message":"m","queryParams":{"d":null,"q":"a=b c"})", R"({"message":"m"})",
       "POST /chat/_create?q=a%3Db+c"},
  };
  for (const Case& c : cases) {
    // Each case holds only the members that vary; the server and the client id are put in front of
    // them.
    std::string args = R"({"serverId":"team","clientId":"c",)" + std::string(c.args) + "}";
    EXPECT_EQ(call("chat_create", args), kNull) << c.args;
    EXPECT_EQ(chat_.bodies().back(), c.body);
    EXPECT_EQ(chat_.targets().back(), c.target);
  }
}

TEST_F(ChatCommandsTest, FailuresBeforeTheReplySendNoLine) {
  struct Case {
    std::string_view args, reply;
  };
  // The first three cases fail before a request is made; the last three get their status from the
  // fake server through the `script` parameter.
  const Case cases[] = {
      {R"({"serverId":"team","clientId":"c"})", "Message and attachments are empty"},
      {R"({"serverId":"team","message":"","attachments":[],"clientId":"c"})",
       "Message and attachments are empty"},
      {R"({"serverId":"nope","message":"m","clientId":"c"})",
       "Error sending message: no Vimo server with specific ID 'nope' exists"},
      {R"({"serverId":"team","message":"m","clientId":"c","queryParams":{"script":"429"}})",
       "Rate limited"},
      {R"({"serverId":"team","message":"m","clientId":"c","queryParams":{"script":"404"}})",
       "Request failed with status: 404 Not Found"},
      {R"({"serverId":"team","message":"m","clientId":"c","queryParams":{"script":"500"}})",
       "Request failed with status: 500 Internal Server Error"},
  };
  for (const Case& c : cases) EXPECT_EQ(call("chat_create", c.args), failure(c.reply)) << c.args;
  // Also covers the 429, 404 and 500 replies: their bodies are not forwarded.
  EXPECT_THAT(events_.emitted(), IsEmpty());
  EXPECT_EQ(chat_.targets().size(), 3u) << "the empty messages and the unknown server sent nothing";
  // An array where an object is expected is refused while the arguments are read, and the message
  // names the argument and the command.
  EXPECT_THAT(call("chat_create", R"({"serverId":"team","clientId":"c","queryParams":[1]})"),
              HasSubstr("invalid args `queryParams` for command `chat_create`"));
}

TEST_F(ChatCommandsTest, ABrokenReplyFailsAfterTheLinesSent) {
  struct Case {
    std::string_view script;
    std::vector<std::string> lines;
    std::string_view error;
  };
  const Case cases[] = {
      {"invalid_utf8", {R"("before")"}, "Reply stream failed: reply line 2 is not valid UTF-8"},
      {"cut", {R"("first")"}, "Reply stream failed: "},
      {"endless", {}, "Reply stream failed: "},
  };
  for (const Case& c : cases) {
    // One client id per script keeps the lines of the cases apart.
    std::string client = "c-" + std::string(c.script);
    std::string reply = call("chat_create", R"({"serverId":"team","message":"m","clientId":")" +
                                                client + R"(","queryParams":{"script":")" +
                                                std::string(c.script) + R"("}})");
    EXPECT_THAT(reply, StartsWith(R"({"ok":false,"value":")")) << c.script;
    EXPECT_THAT(reply, HasSubstr(c.error)) << c.script;
    EXPECT_EQ(lines_of(client), c.lines) << c.script << " " << reply;
  }
  // The endless line ran into the line cap, not into a time-out.
  std::string endless = call("chat_create", R"({"serverId":"team","message":"m","clientId":"e",
                                              "queryParams":{"script":"endless"}})");
  // The message names the cap itself, which a time-out would not do.
  EXPECT_THAT(endless, HasSubstr(std::to_string(http::kMaxLineBytes)));
}

TEST_F(ChatCommandsTest, ChatPutsTheSessionIdIntoOnePathSegment) {
  struct Case {
    std::string_view id, segment;
  };
  // In "../x" encoding the slash is enough, as the segment is then no longer a dot segment. A bare
  // ".." has its dots encoded too, or URL handling could resolve it away as a step up.
  const Case cases[] = {
      {"s1", "s1"}, {"../x", "..%2Fx"}, {"..", "%2E%2E"}, {"a?b=1", "a%3Fb%3D1"}, {"a#b", "a%23b"},
  };
  for (const Case& c : cases) {
    std::string args = R"({"serverId":"team","sessionId":)" + json::to_compact(json::Value(c.id)) +
                       R"(,"message":"m","clientId":"c","queryParams":{"k":"v"}})";
    EXPECT_EQ(call("chat_chat", args), kNull) << c.id;
    EXPECT_EQ(chat_.targets().back(), "POST /chat/" + std::string(c.segment) + "/_chat?k=v");
    // The server saw the id whole.
    EXPECT_EQ(lines_of("c").at(lines_of("c").size() - 3),
              json::to_compact(
                  json::Value(R"({"session_id":)" + json::to_compact(json::Value(c.id)) + "}")))
        << c.id;
  }
}

TEST_F(ChatCommandsTest, ASlowFirstLineStillArrives) {
  // `delay_ms` is given as a number and becomes query text like the other scalar members.
  EXPECT_EQ(call("chat_chat", R"({"serverId":"team","sessionId":"slow_first","message":"m",
                                 "clientId":"c","queryParams":{"delay_ms":200}})"),
            kNull);
  EXPECT_THAT(lines_of("c"), ElementsAre(R"("late")", R"("second")"));
}

TEST_F(ChatCommandsTest, AskAiSendsTheCleanedQuestionAndForwardsTheAnswer) {
  // The question is JSON inside a JSON string, hence the doubled escaping. The icon is cut from
  // the inner text, and what is left is sent as a string again.
  EXPECT_EQ(call("ask_ai", R"({"message":"{\"q\":\"why\",\"icon\":\"data:png\"}",
                              "serverId":"team","assistantId":"a/../b?c","clientId":"q"})"),
            kNull);
  // Slashes and the question mark are encoded while the dots between them stay, since the whole is
  // one segment and not a path with a step up.
  EXPECT_THAT(chat_.targets(), ElementsAre("POST /assistant/a%2F..%2Fb%3Fc/_ask"));
  EXPECT_THAT(chat_.bodies(), ElementsAre(R"({"message":"{\"q\":\"why\"}"})"));
  EXPECT_THAT(lines_of("q"), ElementsAre(R"("{\"session_id\":\"a/../b?c\"}")",
                                         R"("reply to: {\"q\":\"why\"}")", R"("done")"));
}

TEST_F(ChatCommandsTest, AskAiFailures) {
  struct Case {
    std::string_view server, assistant;
    std::string reply;
  };
  // The assistant id selects the fake server's behaviour here, as `ask_ai` takes no query
  // parameters. Apart from "Rate limited" the values are JSON objects, not texts.
  const Case cases[] = {
      {"team", "429", failure("Rate limited")},
      {"team", "500",
       R"({"ok":false,"value":{"RequestFailed":{"status":500,"error_response_body_str":null,"vimo_server_api_error_response_body":null}}})"},
      {"nope", "x", R"({"ok":false,"value":{"ServerNotFound":{"id":"nope"}}})"},
      {"team", "invalid_utf8",
       R"({"ok":false,"value":{"DecodeResponseError":{"source":"'reply line 2 is not valid UTF-8'"}}})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(call("ask_ai", R"({"message":"m","serverId":")" + std::string(c.server) +
                                 R"(","assistantId":")" + std::string(c.assistant) +
                                 R"(","clientId":"q"})"),
              c.reply)
        << c.assistant;
  }
  // Only the last case gets as far as the stream, so its first line is the single one delivered
  // for all four calls.
  EXPECT_THAT(lines_of("q"), ElementsAre(R"("before")"));
}

// Fifty replies at once on a runtime of two threads: each arrives whole and in order, so
// no call holds a thread while it waits for its next line.
TEST_F(ChatCommandsTest, ManyChatsAtOnceKeepTheirOrder) {
  constexpr int kChats = 50;
  constexpr int kLines = 40;
  std::vector<std::thread> callers;
  // Sized before the threads start: each thread then writes its own element, the vector never
  // reallocates, and no lock is needed.
  std::vector<std::string> replies(kChats);
  for (int i = 0; i < kChats; ++i) {
    // `i` is captured by value, because the loop goes on changing it while the threads run.
    callers.emplace_back([&, i] {
      replies[i] = call("chat_create", R"({"serverId":"team","message":"m","clientId":"c)" +
                                           std::to_string(i) +
                                           R"(","queryParams":{"script":"numbered","lines":)" +
                                           std::to_string(kLines) + R"(,"delay_ms":2}})");
    });
  }
  // After the joins no thread writes to `replies` any more, so it can be read below.
  for (std::thread& t : callers) t.join();
  std::vector<std::string> expected;
  // Lines arrive as JSON strings, so the expected ones run from "0" to "39" with their quotes.
  // Comparing the whole list catches a lost, doubled or swapped line as well as one from another
  // chat.
  for (int n = 0; n < kLines; ++n) expected.push_back("\"" + std::to_string(n) + "\"");
  for (int i = 0; i < kChats; ++i) {
    EXPECT_EQ(replies[i], kNull);
    EXPECT_EQ(lines_of("c" + std::to_string(i)), expected) << i;
  }
}

}  // namespace
}  // namespace vimo::assistant
