// The server records' JSON forms: readers with their defaults and errors, writers, the
// built-in server, and the search envelope around a kind of hit.
#include "src/server/server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/json/reader.h"
#include "src/server/connectors.h"
#include "src/server/internal/connector_json.h"
#include "src/server/internal/search_response_json.h"

namespace vimo::server {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Leaves out id, the flags, priority and the optional parts, so whatever a test finds in those
// comes from the reader's defaults. The adjacent literals join into one text without line breaks.
constexpr std::string_view kMinimal =
    R"({"name":"S","endpoint":"http://e","provider":{"name":"p","icon":"i","website":"w",)"
    R"("eula":"e","privacy_policy":"pp","banner":"b","description":"d"},)"
    R"("version":{"number":"1"},"updated":"u","auth_provider":{"sso":{"url":"s"}}})";

// kMinimal with `extra` members added at its end.
std::string with(std::string_view extra) {
  // Drops the closing brace and puts it back after the addition: `"id":null` turns the end `}}}`
  // into `}},"id":null}`. A member already in kMinimal is thus given twice, which the duplicate
  // case relies on.
  std::string text(kMinimal);
  text.pop_back();
  return text + "," + std::string(extra) + "}";
}

TEST(ServerRecord, MinimalObjectTakesTheDefaults) {
  auto s = server_from_json_text(kMinimal);
  ASSERT_TRUE(s.has_value()) << s.error().to_string();
  EXPECT_EQ(s->id, "");
  EXPECT_FALSE(s->builtin);
  // enabled and available are true when absent, unlike builtin and public, so a reader that filled
  // in false for all the flags would fail here.
  EXPECT_TRUE(s->enabled);
  EXPECT_FALSE(s->is_public);
  EXPECT_TRUE(s->available);
  EXPECT_EQ(s->priority, 0u);
  EXPECT_FALSE(s->minimal_client_version || s->health || s->profile || s->stats);
  // The text and the value readers agree.
  auto v = server_from_json_value(*json::parse(kMinimal));
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(*v, *s);
}

TEST(ServerRecord, ReadingRules) {
  struct Case {
    std::string text;
    std::string error;  // empty: reads
  };
  // Null is accepted for the optional members but not for id or priority, which may be absent yet
  // not null. Priority is an unsigned 32-bit integer: 4294967295 is its largest value, one more or
  // -1 is a bad value, and 1.0 or "1" is a bad type. Unknown members are passed over whatever they
  // hold; a repeated known one is an error.
  const Case cases[] = {
      {R"({"name":"S"})", "missing field `endpoint`"},
      {R"({"endpoint":"e"})", "missing field `name`"},
      {with(R"("id":null)"), "invalid type: null, expected a string"},
      {with(R"("priority":null)"), "invalid type: null"},
      {with(R"("health":null,"profile":null,"stats":null,"minimal_client_version":null)"), ""},
      {with(R"("minimal_client_version":{"number":"1.2.0"})"), ""},
      {with(R"("minimal_client_version":["1.2.0"])"), ""},
      {with(R"("minimal_client_version":"1.2.0")"), "expected struct MinimalClientVersion"},
      {with(R"("priority":4294967295)"), ""},
      {with(R"("priority":4294967296)"), "invalid value"},
      {with(R"("priority":-1)"), "invalid value"},
      {with(R"("priority":1.0)"), "invalid type"},
      {with(R"("priority":"1")"), "invalid type"},
      {with(R"("health":{"status":"green"})"), ""},
      {with(R"("health":{"services":{}})"), "missing field `status`"},
      {with(R"("health":{"status":{"red":null}})"), ""},
      {with(R"("health":{"status":"Green"})"), "unknown variant `Green`"},
      {with(R"("unknown":{"deep":[1,2,{"x":null}]})"), ""},
      {with(R"("name":"again")"), "duplicate field `name`"},
      {std::string(kMinimal) + " \n\t", ""},
      {std::string(kMinimal) + " x", "trailing characters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto s = server_from_json_text(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(s.has_value()) << s.error().to_string();
    } else {
      ASSERT_FALSE(s.has_value());
      EXPECT_THAT(s.error().to_string(), HasSubstr(c.error));
      // Errors from text carry a position as well as the reason.
      EXPECT_THAT(s.error().to_string(), HasSubstr(" at line "));
    }
  }
}

TEST(ServerRecord, StatusFromStoredValues) {
  // A status may be a plain string or an object whose one key is the variant, as in {"red":null}.
  // These have no key, two keys, or neither form. The appended brace closes health; `with` closes
  // the record.
  for (auto [status, error] : {std::pair{R"({})", "map with a single key"},
                               std::pair{R"({"red":null,"green":null})", "map with a single key"},
                               std::pair{"true", "string or map"}}) {
    auto value = json::parse(with(std::string(R"("health":{"status":)") + status + "}"));
    // The text is valid JSON, so the failure below belongs to the record reader.
    ASSERT_TRUE(value.has_value());
    auto s = server_from_json_value(*value);
    ASSERT_FALSE(s.has_value()) << status;
    EXPECT_THAT(s.error().to_string(), HasSubstr(error));
  }
}

TEST(ServerRecord, ArrayForm) {
  auto object = server_from_json_text(with(R"("id":"x","priority":7,"stats":{"a":1})"));
  ASSERT_TRUE(object.has_value());
  // The written object's values, in order, make the array form.
  auto written = json::parse(server_to_json_text(*object));
  // Relies on the parsed object keeping its members in written order, since the array form tells
  // members apart by position alone.
  json::Array all;
  for (const auto& member : written->as_object()) all.push_back(member.value);
  ASSERT_EQ(all.size(), 16u);
  auto from_array = server_from_json_value(json::Value(all));
  ASSERT_TRUE(from_array.has_value()) << from_array.error().to_string();
  EXPECT_EQ(*from_array, *object);

  // Six elements run out at the seventh member, which the array form cannot do without, hence
  // length 6.
  json::Array six(all.begin(), all.begin() + 6);
  auto cut6 = server_from_json_value(json::Value(six));
  ASSERT_FALSE(cut6.has_value());
  EXPECT_THAT(cut6.error().to_string(),
              HasSubstr("invalid length 6, expected struct Server with 16 elements"));
  // Here the fifteenth member is absent but can be defaulted, so the reader goes on and fails at
  // the sixteenth: the message says 15 though 14 were given.
  json::Array fourteen(all.begin(), all.begin() + 14);
  auto cut14 = server_from_json_value(json::Value(fourteen));
  ASSERT_FALSE(cut14.has_value());
  EXPECT_THAT(cut14.error().to_string(), HasSubstr("invalid length 15"));
}

TEST(ServerRecord, WritesEveryMemberAndKeepsStats) {
  // 1.50 and 1e3 could change if numbers were turned into doubles and printed again, and z before
  // a would change if keys were sorted.
  auto s = server_from_json_text(with(R"("stats":{"n":1.50,"e":1e3,"o":{"z":1,"a":2}})"));
  ASSERT_TRUE(s.has_value());
  std::string text = server_to_json_text(*s);
  EXPECT_THAT(text, HasSubstr(R"("minimal_client_version":null)"));
  EXPECT_THAT(text, HasSubstr(R"("health":null,"profile":null)"));
  EXPECT_THAT(text, HasSubstr(R"("public":false)"));
  EXPECT_THAT(text, HasSubstr(R"("stats":{"n":1.50,"e":1e3,"o":{"z":1,"a":2}})"));
  EXPECT_THAT(text, StartsWith(R"({"id":"","builtin":false,"name":"S","endpoint":"http://e")"));
  // services is left unset and must be written as null, not omitted.
  s->health = Health{std::nullopt, Status::yellow};
  EXPECT_THAT(server_to_json_text(*s),
              HasSubstr(R"("health":{"services":null,"status":"yellow"})"));
  EXPECT_EQ(server_from_json_value(server_to_json_value(*s)).value(), *s);
  EXPECT_EQ(servers_to_json_text({}), "[]");
  EXPECT_EQ(servers_to_json_text({*s, *s}),
            "[" + server_to_json_text(*s) + "," + server_to_json_text(*s) + "]");
}

TEST(ServerRecord, DefaultServer) {
  Server d = default_server();
  EXPECT_EQ(d.id, kDefaultServerId);
  EXPECT_TRUE(d.builtin);
  EXPECT_EQ(d.name, "Vimo Cloud");
  // Paths such as /icon.png are appended to the endpoint as it is, so a slash at its end would
  // double.
  EXPECT_FALSE(d.endpoint.ends_with('/'));
  EXPECT_EQ(d.provider.icon, d.endpoint + "/icon.png");
  EXPECT_EQ(d.provider.eula, d.provider.website + "/eula.txt");
  EXPECT_EQ(d.auth_provider.sso.url,
            d.endpoint + "/sso/login/cloud?provider=vimo-cloud&product=vimo");
  EXPECT_EQ(d.version.number, "1.0.0_SNAPSHOT");
  EXPECT_TRUE(d.enabled && d.available && !d.is_public);
  EXPECT_EQ(server_from_json_text(server_to_json_text(d)).value(), d);
}

TEST(ServerRecord, ProfileAndToken) {
  EXPECT_TRUE(user_profile_from_json_text(R"({"id":"u","name":"n","email":"e"})").has_value());
  EXPECT_FALSE(user_profile_from_json_text("null").has_value());
  auto token = server_access_token_from_json_value(
      *json::parse(R"({"access_token":"t","expired_at":3600})"));
  ASSERT_TRUE(token.has_value());
  EXPECT_EQ(token->id, "");
  EXPECT_EQ(json::to_compact(server_access_token_to_json_value(*token)),
            R"({"id":"","access_token":"t","expired_at":3600})");
  // expired_at has to be a JSON number; digits in a string are not converted.
  EXPECT_FALSE(
      server_access_token_from_json_value(*json::parse(R"({"access_token":"t","expired_at":"1"})"))
          .has_value());
}

using Envelope = SearchResponse<Connector>;

TEST(SearchEnvelope, ReadingRules) {
  struct Case {
    std::string text;
    std::string error;
  };
  // hits and its total with both members are required; took, timed_out, _shards, max_score and the
  // inner hits may be absent. A part that may be absent is still checked when given, as _shards
  // without successful shows. In the array forms null stands for an absent part, so
  // [null,null,null,[[1,"eq"],null,null]] has just a total of 1.
  const Case cases[] = {
      {R"({"hits":{"total":{"value":0,"relation":"eq"}}})", ""},
      {R"({"took":1})", "missing field `hits`"},
      {R"({"hits":null})", "invalid type: null, expected struct Hits"},
      {R"({"hits":{"total":5}})", "expected struct Total"},
      {R"({"hits":{"total":{"value":0}}})", "missing field `relation`"},
      {R"({"hits":{"total":{"value":0,"relation":"eq"},"max_score":2}})", ""},
      {R"({"hits":{"total":{"value":0,"relation":"eq"},"hits":[{"_score":1}]}})",
       "missing field `_source`"},
      {R"({"_shards":{"total":1},"hits":{"total":{"value":0,"relation":"eq"}}})",
       "missing field `successful`"},
      {R"({"took":-1,"hits":{"total":{"value":0,"relation":"eq"}}})", "invalid value"},
      {R"({"took":1.5,"hits":{"total":{"value":0,"relation":"eq"}}})", "invalid type"},
      {R"({"x":[1],"hits":{"y":2,"total":{"value":3,"relation":"gte"},)"
       R"("hits":[{"z":{},"_source":{"id":"c","name":"C"}}]}})",
       ""},
      {R"([null,null,null,[[1,"eq"],null,null]])", ""},
      {R"([null,null,null])", "invalid length 3, expected struct SearchResponse with 4 elements"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = json::from_text<Envelope>(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(r.has_value()) << r.error().to_string();
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_THAT(r.error().to_string(), HasSubstr(c.error));
    }
  }
  auto full =
      json::from_text<Envelope>(R"({"hits":{"total":{"value":3,"relation":"gte"},"max_score":2,)"
                                R"("hits":[{"_source":{"id":"c","name":"C"}}]}})");
  ASSERT_TRUE(full.has_value());
  EXPECT_FALSE(full->took || full->timed_out || full->shards);
  // The integer 2 in the text is read into a float field.
  EXPECT_EQ(full->hits.max_score, 2.0f);
  // The inner hits is an optional list, so it is dereferenced before indexing; at() throws on an
  // empty one.
  const auto& hit = full->hits.hits->at(0);
  // The hit gives _source and nothing else, so its other members stay empty.
  EXPECT_FALSE(hit.index || hit.type || hit.id || hit.score);
  EXPECT_EQ(hit.source.name, "C");
  EXPECT_EQ(full->hits.total.value, 3u);
}

}  // namespace
}  // namespace vimo::server
