/*
 * Checks the selection toolbar's state in two stages. The first test runs the pure check over a
 * table of JSON texts and then over two values built to exceed the limits. The second goes through
 * an in-memory store to see what survives a write, a refused write and a damaged stored value.
 */
#include "src/selection_monitor/selection_store.h"

#include <gtest/gtest.h>

#include "lib/json/reader.h"
#include "lib/json/writer.h"
#include "src/settings/memory_kv_store.h"

namespace vimo::selection_monitor {
namespace {

// Bad JSON in a test's own text is recorded as a failure and the test goes on with null, so the
// helper can be used inside expressions.
json::Value parsed(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? *value : json::Value(nullptr);
}

TEST(SelectionState, KeepsTheToolbarFieldsOfTheirTypesOnly) {
  struct Case {
    const char* given;
    const char* kept;  // nullptr: refused
  } cases[] = {
      {R"({"selectionEnabled":true,"iconsOnly":false,"toolbarConfig":[{"id":"s"}]})",
       R"({"selectionEnabled":true,"iconsOnly":false,"toolbarConfig":[{"id":"s"}]})"},
      {R"({"selectionEnabled":true,"other":1})", R"({"selectionEnabled":true})"},
      {R"({})", R"({})"},
      {R"({"selectionEnabled":"yes"})", nullptr},
      {R"({"iconsOnly":1})", nullptr},
      {R"({"toolbarConfig":{}})", nullptr},
      {R"({"toolbarConfig":["search"]})", nullptr},
      {R"([true])", nullptr},
      {R"(null)", nullptr},
  };
  for (const Case& c : cases) {
    auto kept = checked_selection_state(parsed(c.given));
    if (c.kept == nullptr) {
      EXPECT_FALSE(kept.has_value()) << c.given;
    } else {
      ASSERT_TRUE(kept.has_value()) << c.given << ": " << kept.error();
      EXPECT_EQ(*kept, parsed(c.kept)) << c.given;
    }
  }
  // 64 + 1 = 65 empty objects: each is a valid button, so the count alone causes the refusal.
  json::Array many(kMaxToolbarButtons + 1, json::Value(json::Object{}));
  EXPECT_FALSE(checked_selection_state(json::Object{{"toolbarConfig", many}}).has_value());
  // One button, well under the count limit, but its icon alone fills 1024 * 1024 bytes, and the
  // JSON around it takes the state past the limit.
  json::Array big{json::Value(json::Object{{"icon", std::string(kMaxSelectionStateBytes, 'a')}})};
  EXPECT_FALSE(checked_selection_state(json::Object{{"toolbarConfig", big}}).has_value());
}

TEST(SelectionState, IsStoredAndReadBackAndARefusalKeepsTheOld) {
  settings::MemoryKvStores stores;
  EXPECT_EQ(read_selection_state(stores), json::Value(nullptr));
  ASSERT_TRUE(write_selection_state(stores, parsed(R"({"selectionEnabled":true,"x":2})")));
  EXPECT_EQ(read_selection_state(stores), parsed(R"({"selectionEnabled":true})"));
  EXPECT_FALSE(write_selection_state(stores, parsed(R"({"iconsOnly":"no"})")));
  EXPECT_EQ(read_selection_state(stores), parsed(R"({"selectionEnabled":true})"));
  // A stored value of another shape reads as none.
  auto store = stores.open(kSelectionStoreName);
  ASSERT_TRUE(store);
  // Written past the check, straight under the key the reader uses, since write_selection_state
  // would refuse a plain string.
  ASSERT_TRUE((*store)->set("state", json::Value("broken")));
  EXPECT_EQ(read_selection_state(stores), json::Value(nullptr));
}

}  // namespace
}  // namespace vimo::selection_monitor
