/*
 * Pins down the JSON form of Document through its four public functions. A document with only an
 * id is checked against exact text, and a well-filled one must survive the trip through text and
 * through a parsed value. The remaining tests list unusual inputs the reader takes and malformed
 * ones it refuses, the latter matched by a part of the error text.
 */
#include "src/common/document/document.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "tests/support/result_matchers.h"

namespace vimo::common {
namespace {

using ::testing::HasSubstr;
using vimo::testing::IsErrorWithText;
using vimo::testing::IsOk;

// Leaves every optional unset, so comparing with it also catches a reader that fills in a default.
Document only_id(std::string id) {
  Document d;
  d.id = std::move(id);
  return d;
}

// Compared byte for byte, so a field added to the record or moved within it must change here too,
// as must the element counts in the positional cases below.
constexpr std::string_view kOnlyIdJson =
    R"({"id":"d1","created":null,"updated":null,"source":null,"type":null,"category":null,)"
    R"("subcategory":null,"categories":null,"rich_categories":null,"title":null,"summary":null,)"
    R"("lang":null,"content":null,"icon":null,"thumbnail":null,"cover":null,"tags":null,)"
    R"("on_opened":null,"url":null,"size":null,"metadata":null,"payload":null,"owner":null,)"
    R"("last_updated_by":null})";

TEST(Document, OnlyIdReadsAndWritesEveryKeyInOrder) {
  auto doc = document_from_text(R"({"id": "d1"})");
  ASSERT_THAT(doc, IsOk());
  EXPECT_EQ(*doc, only_id("d1"));
  EXPECT_EQ(document_to_json(*doc), kOnlyIdJson);
}

TEST(Document, FullDocumentRoundTrips) {
  Document d;
  d.id = "x";
  d.created = "2024-01-01";
  // An unset member inside a present object must stay unset, not make the whole object absent.
  d.source = DataSourceReference{"local", "Calc", "c", std::nullopt};
  d.categories = std::vector<std::string>{"a", "b"};
  d.rich_categories = std::vector<RichLabel>{{"L", std::nullopt, "i"}};
  d.title = "Title \"quoted\" ü";
  // Present but empty is not the same as absent: the comparison at the end fails if this list
  // comes back unset. The empty payload checks the same for objects.
  d.tags = std::vector<std::string>{};
  d.on_opened = OnOpenedApplication{"/usr/bin/app"};
  d.size = -3;
  d.metadata = json::Object{{"k", json::Value(1)}, {"n", json::Object{{"deep", true}}}};
  d.payload = json::Object{};
  d.owner = UserInfo{"av", std::nullopt, "u1"};
  // The user is not optional, so an empty one is still written as an object with three nulls.
  d.last_updated_by = EditorInfo{UserInfo{}, "now"};
  std::string text = document_to_json(d);
  EXPECT_THAT(text, HasSubstr(R"("on_opened":{"Application":{"app_path":"/usr/bin/app"}})"));
  EXPECT_THAT(text, HasSubstr(R"("last_updated_by":{"user":{"avatar":null,"username":null,)"
                              R"("userid":null},"timestamp":"now"})"));
  auto back = document_from_text(text);
  ASSERT_THAT(back, IsOk());
  EXPECT_EQ(*back, d);
  auto from_value = document_from_value(document_to_value(d));
  ASSERT_THAT(from_value, IsOk());
  EXPECT_EQ(*from_value, d);
}

TEST(Document, AcceptedInputs) {
  // Unknown keys (also differently cased ones) are skipped whatever they hold.
  auto doc = document_from_text(
      R"({"Title": 5, "id": "a", "extra": {"x": [1, {"y": [[], {}]}], "z": null}, "size": 12})");
  ASSERT_THAT(doc, IsOk());
  // The number under "Title" would be a type error for the real key, so success shows that key
  // matching is case-sensitive.
  EXPECT_FALSE(doc->title.has_value());
  EXPECT_EQ(doc->size, 12);

  doc = document_from_text(R"({"id": "a", "metadata": {"k": 1, "k": 2}})");
  ASSERT_THAT(doc, IsOk());
  EXPECT_EQ(*doc->metadata->find("k"), json::Value(2));
  // Repeated keys are tolerated inside this free-form object only; a repeated field of the record
  // itself is refused, as RejectedInputs shows.
  EXPECT_EQ(doc->metadata->size(), 1u);

  doc = document_from_text(R"({"id": "a", "last_updated_by": {"user": {}}})");
  ASSERT_THAT(doc, IsOk());
  // An empty user object is enough, but the user key itself must be there.
  EXPECT_EQ(doc->last_updated_by, EditorInfo{});

  doc = document_from_text(R"({"id": "a", "on_opened": {"Document": {"url": "https://x"}}})");
  ASSERT_THAT(doc, IsOk());
  EXPECT_EQ(doc->on_opened, OnOpened(OnOpenedDocument{"https://x"}));

  std::string positional = R"(["p")";
  // The id plus 23 nulls gives 24 elements, one for each field.
  for (int i = 0; i < 23; ++i) positional += ",null";
  positional += "]";
  doc = document_from_text(positional);
  ASSERT_THAT(doc, IsOk());
  EXPECT_EQ(*doc, only_id("p"));
}

TEST(Document, RejectedInputs) {
  std::string short_positional = R"(["p")";
  // One null fewer than the accepted form: 1 + 22 = 23 elements. The last case below reopens this
  // array and adds two, giving 25, one too many.
  for (int i = 0; i < 22; ++i) short_positional += ",null";
  short_positional += "]";
  // Each pair holds an input and a part of the expected error. The size 9223372036854775808 is one
  // above the largest signed 64-bit integer, so it fails on its value, whereas 1.5 fails on its
  // type.
  const std::pair<std::string, std::string> cases[] = {
      {"{}", "missing field `id`"},
      {R"({"id": null})", "invalid type: null, expected a string"},
      {"5", "expected struct Document"},
      {R"({"id": "a", "title": "t", "title": "u"})", "duplicate field `title`"},
      {R"({"id": "a", "size": 1.5})", "invalid type"},
      {R"({"id": "a", "size": 9223372036854775808})", "invalid value"},
      {R"({"id": "a", "metadata": [1]})", "invalid type"},
      {R"({"id": "a", "tags": ["x", 1]})", "invalid type"},
      {R"({"id": "a", "last_updated_by": {"timestamp": "t"}})", "missing field `user`"},
      {R"({"id": "a", "last_updated_by": {"user": null}})", "expected struct UserInfo"},
      {R"({"id": "a", "on_opened": "Document"})", "invalid type"},
      {R"({"id": "a", "on_opened": {"Document": {}}})", "missing field `url`"},
      {R"({"id": "a", "on_opened": {"Browse": {}}})",
       "unknown variant `Browse`, expected one of `Application`, `Document`, `Extension`"},
      {R"({"id": "a", "on_opened": {"Document": {"url": "u"}, "Application": {"app_path": "p"}}})",
       ""},
      {short_positional, "invalid length 23, expected struct Document with 24 elements"},
      {short_positional.substr(0, short_positional.size() - 1) + ",null,null]", ""},
  };
  for (const auto& [input, text] : cases) {
    // A failed expectation prints its input and lets the remaining cases run.
    EXPECT_THAT(document_from_text(input), IsErrorWithText(HasSubstr(text))) << input;
  }
}

}  // namespace
}  // namespace vimo::common
