/*
 * Checks the JSON binding end to end: fixture types declare their JSON form through json_record,
 * json_enum, json_tagged or json_untagged, and the tests read and write them through the public
 * entry points. Input goes through from_text, or through parse and from_value, which share the
 * acceptance rules tested here but word some errors differently. Error texts are compared whole,
 * including line and column, so a change in wording or in the moment an error is raised breaks a
 * test. Output is compared as exact text, which also pins member order.
 */
#include "lib/json/binding.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tests/support/result_matchers.h"

namespace vimo::json {
namespace {

using ::testing::Eq;
using ::testing::StrEq;
using vimo::testing::IsErrorWithText;
using vimo::testing::IsOk;

// ---- fixtures: a few records shaped like the ones the application declares ----

struct Sso {
  std::string url;
};
// Found by argument-dependent lookup through the template argument of std::type_identity, so the
// declaration has to stay in the same namespace as the type.
constexpr auto json_record(std::type_identity<Sso>) {
  return record<Sso>("struct Sso", field("url", &Sso::url));
}

enum class Status { kGreen, kYellow, kRed };
// The order of the entries is visible to users: the unknown-variant message lists the names in
// this order.
constexpr auto json_enum(std::type_identity<Status>) {
  return enumeration<Status>(
      {{Status::kGreen, "green"}, {Status::kYellow, "yellow"}, {Status::kRed, "red"}});
}

struct Health {
  std::optional<std::map<std::string, Status>> services;
  // The initialiser doesn't make the member optional in JSON. Its field has no .defaulted(), so an
  // object without "status" is refused.
  Status status = Status::kGreen;
};
constexpr auto json_record(std::type_identity<Health>) {
  return record<Health>("struct Health", field("services", &Health::services),
                        field("status", &Health::status));
}

struct Server {
  std::string id;
  std::string name;
  bool enabled = true;
  std::optional<Health> health;
  std::uint32_t priority = 0;
  Sso sso;
  std::optional<Object> stats;
};
// Covers the three kinds of field: required (name, sso), defaulted (id, enabled, priority) and
// plain optional (health, stats). The last kind may be missing from an object but not from the
// array form. The array tests depend on this order and on the count of 7.
constexpr auto json_record(std::type_identity<Server>) {
  return record<Server>(
      "struct Server", field("id", &Server::id).defaulted(), field("name", &Server::name),
      field("enabled", &Server::enabled).defaulted(), field("health", &Server::health),
      field("priority", &Server::priority).defaulted(), field("sso", &Server::sso),
      field("stats", &Server::stats));
}

struct Application {
  std::string app_path;
};
constexpr auto json_record(std::type_identity<Application>) {
  // This text appears in errors after "expected", so it names the variant and alternative, not the
  // C++ struct.
  return record<Application>("struct variant OnOpened::Application",
                             field("app_path", &Application::app_path));
}
struct OpenUrl {
  std::string url;
};
// The struct is called OpenUrl but its JSON name is "Document", both here and in the tag list of
// OnOpened.
constexpr auto json_record(std::type_identity<OpenUrl>) {
  return record<OpenUrl>("struct variant OnOpened::Document", field("url", &OpenUrl::url));
}
using OnOpened = std::variant<Application, OpenUrl, std::monostate>;
// Names pair with the variant's alternatives by position. The static_assert in tagged() checks the
// count alone, so swapping two entries would compile and bind the wrong types. Lookup finds this
// function through Application and OpenUrl, which are template arguments of the variant.
constexpr auto json_tagged(std::type_identity<OnOpened>) {
  return tagged<OnOpened>("OnOpened", {{"Application", VariantKind::kStruct},
                                       {"Document", VariantKind::kStruct},
                                       {"Nothing", VariantKind::kUnit}});
}

struct Hit {
  std::string id;
  std::optional<std::string> title;
  std::optional<std::int64_t> size;
  std::optional<std::vector<std::string>> tags;
  std::optional<OnOpened> on_opened;
  std::optional<std::string> alias;
};
// Five fields are written even when absent, as null; alias alone disappears. Only id is required
// in the object form.
constexpr auto json_record(std::type_identity<Hit>) {
  return record<Hit>("struct Hit", field("id", &Hit::id), field("title", &Hit::title),
                     field("size", &Hit::size), field("tags", &Hit::tags),
                     field("on_opened", &Hit::on_opened),
                     field("alias", &Hit::alias).defaulted().skip_if_absent());
}

// The order of the alternatives matters, since the first that fits wins: with double ahead of
// std::int64_t, the text 7 would be read as a double.
struct Term : std::variant<bool, std::int64_t, double, std::string> {
  using variant::variant;
};
constexpr auto json_untagged(std::type_identity<Term>) { return untagged<Term>("Term"); }

struct Envelope {
  std::uint64_t from = 0;
  std::uint64_t size = 10;
  bool explain = false;
};
// Every field is defaulted, so both "{}" and "[]" are complete inputs. This is the fixture that
// refuses unknown members.
constexpr auto json_record(std::type_identity<Envelope>) {
  return record<Envelope>("struct Envelope", field("from", &Envelope::from).defaulted(),
                          field("size", &Envelope::size).defaulted(),
                          field("explain", &Envelope::explain).defaulted())
      .deny_unknown_fields();
}

// Holds just the two required members of Server, so whatever else a test sees comes from defaults.
constexpr std::string_view kMinimalServer = R"({"name":"n","sso":{"url":"u"}})";

// ---- reading: successes ----

TEST(Binding, ObjectFormTakesDefaultsAndAbsentOptionals) {
  auto s = from_text<Server>(kMinimalServer);
  ASSERT_THAT(s, IsOk());
  EXPECT_EQ(s->id, "");
  // True comes from the member initialiser, which shows that a missing defaulted field is left
  // untouched and not reset to false.
  EXPECT_TRUE(s->enabled);
  EXPECT_EQ(s->priority, 0u);
  EXPECT_FALSE(s->health.has_value());
  EXPECT_FALSE(s->stats.has_value());
  EXPECT_EQ(s->sso.url, "u");
}

// One input packs in the less usual forms: an enum as {"red":null}, a record as an array (sso),
// the largest 32-bit value, a nested unknown member to skip, and a repeated map key. A repeated
// key is fine in a map, whereas a repeated record member is an error.
TEST(Binding, TextAndValueReadersAgree) {
  constexpr std::string_view kText =
      R"({"id":"x","name":"n","enabled":false,"health":{"status":{"red":null},)"
      R"("services":{"a":"green","a":"yellow"}},"priority":4294967295,"sso":["u"],)"
      R"("stats":{"b":1.50,"a":1e3},"unknown":{"deep":[[[{}]]]}})";
  auto from_t = from_text<Server>(kText);
  ASSERT_THAT(from_t, IsOk());
  auto from_v = from_value<Server>(parse(kText).value());
  ASSERT_THAT(from_v, IsOk());
  for (const Server* s : {&*from_t, &*from_v}) {
    EXPECT_FALSE(s->enabled);
    EXPECT_EQ(s->priority, 4294967295u);
    EXPECT_EQ(s->health->status, Status::kRed);
    EXPECT_EQ(s->health->services->at("a"), Status::kYellow);  // the later duplicate wins
  }
  // The fixtures define no operator==, so equality is checked through the written text. This also
  // compares stats, which the loop above doesn't look at.
  EXPECT_EQ(to_text(*from_t), to_text(*from_v));
}

// Numbers held in an Object keep their spelling: 1.50 and 1e3 come back as written, not as 1.5 and
// 1000. The members keep their input order too, "b" before "a".
TEST(Binding, WriterPutsEveryMemberInOrderAndKeepsNumberText) {
  auto s = from_text<Server>(R"({"name":"n","sso":{"url":"u"},"stats":{"b":1.50,"a":1e3}})");
  ASSERT_THAT(s, IsOk());
  EXPECT_EQ(to_text(*s), R"({"id":"","name":"n","enabled":true,"health":null,"priority":0,)"
                         R"("sso":{"url":"u"},"stats":{"b":1.50,"a":1e3}})");
  // Reading the output back gives an equal record.
  auto again = from_text<Server>(to_text(*s));
  ASSERT_THAT(again, IsOk());
  EXPECT_EQ(to_text(*again), to_text(*s));
  EXPECT_EQ(to_value(*s), parse(to_text(*s)).value());
}

TEST(Binding, ArrayFormUsesDeclarationOrderAndDefaults) {
  // Cut after `sso`: `stats` has no array default.
  EXPECT_THAT(from_text<Server>(R"(["x","n",true,null,7,["u"]])"),
              IsErrorWithText(StrEq("invalid length 6, expected struct Server with 7 elements "
                                    "at line 1 column 27")));
  // An explicit null fills the seventh element, so the same array is now complete.
  auto full = from_text<Server>(R"(["x","n",true,null,7,["u"],null])");
  ASSERT_THAT(full, IsOk());
  EXPECT_EQ(full->priority, 7u);
  // The length in the message is the index of the first field left without a value: id took
  // element 0, and name at index 1 has no default.
  EXPECT_THAT(from_text<Server>(R"(["x"])"),
              IsErrorWithText(StrEq("invalid length 1, expected struct Server with 7 elements "
                                    "at line 1 column 5")));
  // The two readers report a surplus element differently. The text reader stops at the extra
  // element, the 1 in column 6, while the value reader knows the array's size and reports 2.
  EXPECT_THAT(from_text<Sso>(R"(["u",1])"),
              IsErrorWithText(StrEq("trailing characters at line 1 column 6")));
  EXPECT_THAT(from_value<Sso>(parse(R"(["u",1])").value()),
              IsErrorWithText(StrEq("invalid length 2, expected fewer elements in array")));
  EXPECT_THAT(from_text<Sso>("[]"),
              IsErrorWithText(StrEq("invalid length 0, expected struct Sso with 1 element "
                                    "at line 1 column 2")));
  // An empty array is enough when all fields are defaulted; size keeps its initial 10.
  auto env = from_text<Envelope>("[]");
  ASSERT_THAT(env, IsOk());
  EXPECT_EQ(env->size, 10u);
}

// ---- reading: the error table ----

struct ErrorCase {
  // The parameter of the error table: `error` is the complete expected message, position included,
  // not a fragment of it.
  std::string_view text;
  std::string_view error;
};

class HitErrors : public ::testing::TestWithParam<ErrorCase> {};

// Runs once per row of the table below, always reading a Hit, so each row's text has to reach its
// error through that record's fields.
TEST_P(HitErrors, TextReaderGivesExactMessage) {
  EXPECT_THAT(from_text<Hit>(GetParam().text),
              IsErrorWithText(StrEq(std::string(GetParam().error))));
}

// Columns count from 1 and mostly point at the last character consumed. In {"id":null} the null
// fills columns 7 to 10, so the error is at 10; a duplicate key is reported at its closing quote.
// A sequence in place of a string is reported before its bracket is consumed, hence column 6 for
// {"id":[1]}. Empty input gives column 0, and a leading byte order mark is not skipped. Inserting
// a character into a row's text shifts the expected column.
INSTANTIATE_TEST_SUITE_P(
    Binding, HitErrors,
    ::testing::Values(
        ErrorCase{"{}", "missing field `id` at line 1 column 2"},
        ErrorCase{"{\n  \"title\": \"t\"\n}", "missing field `id` at line 3 column 1"},
        ErrorCase{R"({"id":null})", "invalid type: null, expected a string at line 1 column 10"},
        ErrorCase{R"({"id":5})", "invalid type: integer `5`, expected a string at line 1 column 7"},
        ErrorCase{R"({"id":1.5})", "invalid type: number, expected a string at line 1 column 9"},
        ErrorCase{R"({"id":"a\"b","x":1,"id":"c"})", "duplicate field `id` at line 1 column 23"},
        ErrorCase{R"({"id":[1]})", "invalid type: sequence, expected a string at line 1 column 6"},
        ErrorCase{R"({"id":"a","size":1.5})",
                  "invalid type: floating point `1.5`, expected i64 at line 1 column 20"},
        ErrorCase{R"({"id":"a","size":9223372036854775808})",
                  "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 36"},
        ErrorCase{R"({"id":"a","tags":["x",1]})",
                  "invalid type: integer `1`, expected a string at line 1 column 23"},
        ErrorCase{R"({"id":"a","tags":"x"})",
                  "invalid type: string \"x\", expected a sequence at line 1 column 20"},
        ErrorCase{R"("hit")",
                  "invalid type: string \"hit\", expected struct Hit at line 1 column 5"},
        ErrorCase{"true", "invalid type: boolean `true`, expected struct Hit at line 1 column 4"},
        ErrorCase{"", "EOF while parsing a value at line 1 column 0"},
        ErrorCase{"\xEF\xBB\xBF{\"id\":\"a\"}", "expected value at line 1 column 1"},
        ErrorCase{R"({"id":"a"} x)", "trailing characters at line 1 column 12"},
        ErrorCase{R"({"id":"a",})", "trailing comma at line 1 column 11"},
        ErrorCase{R"({"id" "a"})", "expected `:` at line 1 column 7"},
        ErrorCase{R"({"id":"a")", "EOF while parsing an object at line 1 column 9"},
        // The tagged variant.
        ErrorCase{R"({"id":"a","on_opened":"Application"})",
                  "invalid type: unit variant, expected struct variant at line 1 column 35"},
        ErrorCase{R"({"id":"a","on_opened":{"Open":{}}})",
                  "unknown variant `Open`, expected one of `Application`, `Document`, `Nothing` "
                  "at line 1 column 29"},
        ErrorCase{R"({"id":"a","on_opened":{"Document":{}}})",
                  "missing field `url` at line 1 column 36"},
        ErrorCase{R"({"id":"a","on_opened":{"Document":[]}})",
                  "invalid length 0, expected struct variant OnOpened::Document with 1 element "
                  "at line 1 column 36"},
        ErrorCase{R"({"id":"a","on_opened":{"Document":{"url":"u"},"Application":{}}})",
                  "expected value at line 1 column 45"},
        ErrorCase{R"({"id":"a","on_opened":{}})", "expected value at line 1 column 24"},
        ErrorCase{R"({"id":"a","on_opened":5})", "expected value at line 1 column 23"}));

TEST(Binding, ValueReaderErrorsHaveNoPosition) {
  // The text is parsed into a Value first, so the inputs must be valid JSON; syntax errors can't
  // be tested through this helper.
  auto read = [](std::string_view text) { return from_value<Hit>(parse(text).value()); };
  EXPECT_THAT(read("{}"), IsErrorWithText(StrEq("missing field `id`")));
  // The value reader is less specific about numbers: the text reader quotes `1.5` and names i64
  // for the same input.
  EXPECT_THAT(read(R"({"id":"a","size":1.5})"), IsErrorWithText(StrEq("invalid number")));
  EXPECT_THAT(read(R"({"id":"a","on_opened":true})"),
              IsErrorWithText(StrEq("invalid type: boolean `true`, expected string or map")));
  // An empty object and one with two members share a message here, because the value reader can
  // check the member count up front. The text reader says "expected value" for both.
  EXPECT_THAT(read(R"({"id":"a","on_opened":{}})"),
              IsErrorWithText(StrEq("invalid value: map, expected map with a single key")));
  EXPECT_THAT(read(R"({"id":"a","on_opened":{"Document":{"url":"u"},"Application":{}}})"),
              IsErrorWithText(StrEq("invalid value: map, expected map with a single key")));
  EXPECT_THAT(read(R"({"id":7})"),
              IsErrorWithText(StrEq("invalid type: number, expected a string")));
}

TEST(Binding, EnumsReadStringOrSingleNullMember) {
  EXPECT_THAT(from_text<Status>(R"("yellow")"), ::testing::Optional(Status::kYellow));
  EXPECT_THAT(from_text<Status>(R"({"red":null})"), ::testing::Optional(Status::kRed));
  // Names are matched with case: "Red" is not "red". Column 5 is the closing quote of the string.
  EXPECT_THAT(from_text<Status>(R"("Red")"),
              IsErrorWithText(StrEq("unknown variant `Red`, expected one of `green`, `yellow`, "
                                    "`red` at line 1 column 5")));
  // In the object form the content must be null; any other value is refused even though the name
  // is known.
  EXPECT_THAT(
      from_text<Status>(R"({"red":1})"),
      IsErrorWithText(StrEq("invalid type: integer `1`, expected unit at line 1 column 8")));
  EXPECT_THAT(from_value<Status>(parse("{}").value()),
              IsErrorWithText(StrEq("invalid value: map, expected map with a single key")));
  // A boolean can be neither of the two accepted shapes, so the message names both instead of
  // listing the variants.
  EXPECT_THAT(from_value<Status>(Value(true)),
              IsErrorWithText(StrEq("invalid type: boolean `true`, expected string or map")));
  EXPECT_EQ(to_text(Status::kYellow), R"("yellow")");
}

TEST(Binding, TaggedVariantsRoundTrip) {
  auto hit = from_text<Hit>(R"({"id":"a","on_opened":{"Application":{"app_path":"/p"}}})");
  ASSERT_THAT(hit, IsOk());
  ASSERT_TRUE(hit->on_opened.has_value());
  // std::get by type works because the alternatives of OnOpened are distinct types.
  EXPECT_EQ(std::get<Application>(*hit->on_opened).app_path, "/p");
  EXPECT_EQ(to_text(*hit), R"({"id":"a","title":null,"size":null,"tags":null,)"
                           R"("on_opened":{"Application":{"app_path":"/p"}}})");
  // A unit alternative is written as the bare name, though the reader also takes the object form
  // with null, as the last check shows.
  EXPECT_EQ(to_text(OnOpened(std::monostate{})), R"("Nothing")");
  EXPECT_THAT(from_text<OnOpened>(R"("Nothing")"), IsOk());
  EXPECT_THAT(from_text<OnOpened>(R"({"Nothing":null})"), IsOk());
}

// Absent optionals are written as null unless the field is marked .skip_if_absent(). The first
// output ends after on_opened; once alias has a value, it appears in its declared place at the
// end.
TEST(Binding, SkipIfAbsentLeavesMemberOut) {
  Hit h;
  h.id = "a";
  EXPECT_EQ(to_text(h), R"({"id":"a","title":null,"size":null,"tags":null,"on_opened":null})");
  h.alias = "x";
  EXPECT_EQ(to_text(h),
            R"({"id":"a","title":null,"size":null,"tags":null,"on_opened":null,"alias":"x"})");
}

// The expected indices follow the order in Term: bool 0, std::int64_t 1, double 2, std::string 3.
// 7.0 is not taken as an integer, and 18446744073709551615 (2^64 - 1) exceeds the signed 64-bit
// range, so both fall through to double. The quoted "7" stays a string. Null fits none of them.
TEST(Binding, UntaggedTriesAlternativesInOrder) {
  auto term = [](std::string_view text) { return from_text<Term>(text); };
  EXPECT_EQ(term("true")->index(), 0u);
  EXPECT_EQ(term("7")->index(), 1u);
  EXPECT_EQ(term("7.0")->index(), 2u);
  EXPECT_EQ(term("18446744073709551615")->index(), 2u);
  EXPECT_EQ(term(R"("7")")->index(), 3u);
  EXPECT_THAT(term("null"), IsErrorWithText(StrEq("data did not match any variant of untagged "
                                                  "enum Term at line 1 column 4")));
  EXPECT_EQ(to_text(Term(std::int64_t{-3})), "-3");
}

TEST(Binding, DenyUnknownFieldsListsTheFields) {
  // Column 16 is the closing quote of "sort": the unknown name is refused before its value is
  // read.
  EXPECT_THAT(from_text<Envelope>(R"({"size":1,"sort":[]})"),
              IsErrorWithText(StrEq("unknown field `sort`, expected one of `from`, `size`, "
                                    "`explain` at line 1 column 16")));
  // A number of the right kind but out of range is an "invalid value"; the fractional 10.5 below
  // is an "invalid type".
  EXPECT_THAT(
      from_text<Envelope>(R"({"size":-1})"),
      IsErrorWithText(StrEq("invalid value: integer `-1`, expected u64 at line 1 column 10")));
  EXPECT_THAT(from_text<Envelope>(R"({"size":10.5})"),
              IsErrorWithText(
                  StrEq("invalid type: floating point `10.5`, expected u64 at line 1 column 12")));
}

// Probes the edges of std::uint32_t through priority. 4294967296 is one above the maximum and -1
// one below the minimum. 1.0 is refused despite its whole value, and -0 is treated as the floating
// point number -0.0, so it fails as well, while plain 0 passes. Null fails because priority is
// defaulted, not optional: a default covers a missing member, not a null one.
TEST(Binding, IntegerRangesFollowTheMemberType) {
  struct Case {
    std::string_view text;
    std::string_view error;  // empty: accepted
  };
  for (const Case& c : std::initializer_list<Case>{
           {R"({"name":"n","sso":["u"],"priority":4294967296})",
            "invalid value: integer `4294967296`, expected u32 at line 1 column 45"},
           {R"({"name":"n","sso":["u"],"priority":-1})",
            "invalid value: integer `-1`, expected u32 at line 1 column 37"},
           {R"({"name":"n","sso":["u"],"priority":1.0})",
            "invalid type: floating point `1.0`, expected u32 at line 1 column 38"},
           {R"({"name":"n","sso":["u"],"priority":-0})",
            "invalid type: floating point `-0.0`, expected u32 at line 1 column 37"},
           {R"({"name":"n","sso":["u"],"priority":"5"})",
            "invalid type: string \"5\", expected u32 at line 1 column 38"},
           {R"({"name":"n","sso":["u"],"priority":null})",
            "invalid type: null, expected u32 at line 1 column 39"},
           {R"({"name":"n","sso":["u"],"priority":0})", ""},
       }) {
    // The rows supply name and sso, the required members, so that priority alone decides the
    // outcome.
    auto r = from_text<Server>(c.text);
    if (c.error.empty()) {
      EXPECT_THAT(r, IsOk()) << c.text;
    } else {
      // The input is streamed into the failure message because all rows share this one assertion.
      EXPECT_THAT(r, IsErrorWithText(StrEq(std::string(c.error)))) << c.text;
    }
  }
  // The value reader refuses the same -1 but names neither the number nor the type.
  EXPECT_THAT(from_value<Server>(parse(R"({"name":"n","sso":["u"],"priority":-1})").value()),
              IsErrorWithText(StrEq("invalid number")));
}

TEST(Binding, PrettyWriterLayout) {
  Health h;
  h.status = Status::kRed;
  h.services = std::map<std::string, Status>{{"a", Status::kGreen}};
  // Two spaces per level, one member per line, a space after the colon and no newline at the end.
  // services comes before status by declaration order, whatever order the test assigns them in.
  EXPECT_EQ(to_text(h, Style::kPretty),
            "{\n  \"services\": {\n    \"a\": \"green\"\n  },\n  \"status\": \"red\"\n}");
  Hit hit;
  hit.tags = std::vector<std::string>{};
  // An empty array stays on one line as [] instead of being split over two. Only a fragment is
  // matched, so the test doesn't depend on the layout of the other members.
  EXPECT_THAT(to_text(hit, Style::kPretty), ::testing::HasSubstr("\"tags\": [],\n"));
}

}  // namespace
}  // namespace vimo::json
