/*
 * Derives the action that opening an extension performs and checks its JSON form in both
 * directions. The first tests read a manifest, pass it to extension_on_opened_of and compare the
 * written action, including the cases that yield none. The later ones read actions back through
 * json::from_text and json::from_value, which accept different shapes and report some errors
 * differently. The helper `read` supplies the manifests, and no state is shared between tests.
 */
#include "src/common/extension/on_opened.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "lib/json/reader.h"
#include "src/common/extension/json_forms.h"
#include "src/extension/model/manifest_io.h"
#include "tests/support/result_matchers.h"

namespace vimo::extension {
namespace {

using ::testing::HasSubstr;
using vimo::testing::IsErrorWithText;
using vimo::testing::IsOk;

// Records a failure and returns an empty Extension when the text is rejected, so a mistake in a
// test's manifest is reported with the reader's own message.
Extension read(std::string_view text) {
  auto e = parse_extension_from_slice(text);
  if (!e) ADD_FAILURE() << e.error().to_string();
  return e.value_or(Extension{});
}

TEST(ExtensionOnOpenedOf, CommandCarriesSettingsAndPermission) {
  Extension e = read(R"({"id":"c","name":"C","description":"","icon":"","type":"command",
      "action":{"exec":"ls","args":["-l"]},"settings":{"hide_before_open":true},
      "permission":{"api":["fs"]}})");
  auto action = extension_on_opened_of(e);
  ASSERT_TRUE(action);
  EXPECT_EQ(
      json::to_text(*action),
      R"({"ty":{"Command":{"action":{"exec":"ls","args":["-l"]}}},)"
      R"("settings":{"hide_before_open":true},"permission":{"fs":null,"http":null,"api":["fs"]}})");
  EXPECT_TRUE(is_openable(e));

  // With both members cleared the action still writes `settings` and `permission`, as null. A
  // manifest differs here, since it leaves out the `settings` key when unset.
  e.settings.reset();
  e.permission.reset();
  EXPECT_EQ(
      json::to_text(*extension_on_opened_of(e)),
      R"({"ty":{"Command":{"action":{"exec":"ls","args":["-l"]}}},"settings":null,"permission":null})");
}

TEST(ExtensionOnOpenedOf, QuicklinkTravelsInObjectForm) {
  Extension e = read(R"({"id":"q","name":"Q","description":"","icon":"","type":"quicklink",
      "quicklink":{"link":"https://x.org/?q={q}"}})");
  // The manifest holds the link as template text, but the action carries the parsed components, so
  // whoever reads the action needs no template parser. An absent default is written as null.
  EXPECT_EQ(json::to_text(*extension_on_opened_of(e)),
            R"({"ty":{"Quicklink":{"link":{"components":[{"StaticStr":"https://x.org/?q="},)"
            R"({"DynamicPlaceholder":{"argument_name":"q","default":null}}]},"open_with":null}},)"
            R"("settings":null,"permission":null})");
}

TEST(ExtensionOnOpenedOf, ViewCopiesNameIconPageAndUi) {
  // An empty `ui` object is not the same as none: it reads as a full set of defaults, which the
  // expected text spells out. Clearing it further down leaves the action without any `ui`.
  Extension e = read(R"({"id":"v","name":"V","description":"","icon":"v.png","type":"view",
      "page":"/ext/index.html","ui":{}})");
  auto action = extension_on_opened_of(e);
  ASSERT_TRUE(action);
  EXPECT_EQ(
      json::to_text(action->ty),
      R"({"View":{"name":"V","icon":"v.png","page":"/ext/index.html","ui":{"search_bar":true,)"
      R"("filter_bar":true,"footer":true,"width":null,"height":null,"resizable":false,"detachable":false}}})");
  e.ui.reset();
  EXPECT_EQ(std::get<OnOpenedView>(extension_on_opened_of(e)->ty).ui, std::nullopt);
}

TEST(ExtensionOnOpenedOf, OtherTypesAndIncompleteManifestsHaveNone) {
  // The last three types do give an action in the tests above. Here they lack `action`,
  // `quicklink` and `page`, so the type alone is not enough.
  for (std::string_view type :
       {"group", "extension", "application", "script", "setting", "calculator", "ai_extension",
        "unknown", "command", "quicklink", "view"}) {
    Extension e = read(R"({"id":"x","name":"X","description":"","icon":"","type":")" +
                       std::string(type) + "\"}");
    EXPECT_FALSE(extension_on_opened_of(e)) << type;
    EXPECT_FALSE(is_openable(e)) << type;
  }
}

TEST(ExtensionOnOpenedOf, SubExtensionUsesItsOwnPermission) {
  Extension group = read(R"({"id":"g","name":"G","description":"","icon":"","type":"group",
      "permission":{"api":["all"]},
      "commands":[{"id":"c","name":"C","description":"","icon":"","type":"command","action":{"exec":"x"}}]})");
  auto action = extension_on_opened_of(group.commands->at(0));
  ASSERT_TRUE(action);
  // The group grants `api` access to `all`, yet the command has no permission of its own and gets
  // none. Nothing is inherited from the parent.
  EXPECT_EQ(action->permission, std::nullopt);
}

// Reading open actions: JSON text (documents of a server reply) accepts a kind's fields as an
// array; a value (the command argument) requires an object.
TEST(ReadExtensionOnOpened, KindFieldsAsArrayOnlyInText) {
  // The array follows the field order name, icon, page, ui. The outer object also shows that
  // `permission` may be left out.
  std::string text = R"({"ty":{"View":["V","i","p.html",null]},"settings":null})";
  auto from_text = json::from_text<ExtensionOnOpened>(text);
  ASSERT_THAT(from_text, IsOk());
  EXPECT_EQ(std::get<OnOpenedView>(from_text->ty).page, "p.html");
  EXPECT_THAT(json::from_value<ExtensionOnOpened>(*json::parse(text)),
              IsErrorWithText(std::string("invalid type: sequence, expected struct variant")));

  // Here the action, the command's `action` and the settings are arrays, while the fields of
  // `Command` itself stay in an object. That is the one place where from_value insists on an
  // object, so both readers agree on this text.
  std::string positional = R"([{"Command":{"action":["ls",null]}},[true],null])";
  auto a = json::from_text<ExtensionOnOpened>(positional);
  ASSERT_THAT(a, IsOk());
  EXPECT_EQ(a, json::from_value<ExtensionOnOpened>(*json::parse(positional)));
  EXPECT_EQ(a->settings, ExtensionSettings{true});
}

// Holds one input with the message expected from each reader, as the two notice some mistakes at
// different points.
struct OnOpenedErrorCase {
  std::string text;
  std::string text_error;
  std::string value_error;
};

TEST(ReadExtensionOnOpened, Errors) {
  // The differing pairs come from how each reader proceeds. With two keys in `ty`, the text reader
  // enters `View` and stops at its missing name, while the value reader first sees that the map
  // has two keys. With four elements, the text reader takes three and calls the fourth trailing,
  // while the value reader knows the length is 4.
  const OnOpenedErrorCase cases[] = {
      {R"({"ty":"View"})", "invalid type: unit variant, expected struct variant",
       "invalid type: unit variant, expected struct variant"},
      {R"({"ty":{"View":{},"Command":{}}})", "missing field `name`",
       "invalid value: map, expected map with a single key"},
      {R"({"ty":{"Script":{}}})",
       "unknown variant `Script`, expected one of `Command`, `Quicklink`, `View`",
       "unknown variant `Script`, expected one of `Command`, `Quicklink`, `View`"},
      {R"({"ty":{"View":{"name":"n","page":"p"}}})", "missing field `icon`",
       "missing field `icon`"},
      {R"({"ty":{"View":{"page":"p"}}})", "missing field `name`", "missing field `name`"},
      {R"({"ty":5})", "expected value", "invalid type: number, expected string or map"},
      {R"([{"Command":{"action":{"exec":"x"}}},null])",
       "invalid length 2, expected struct ExtensionOnOpened with 3 elements",
       "invalid length 2, expected struct ExtensionOnOpened with 3 elements"},
      {R"([{"Command":{"action":{"exec":"x"}}},null,null,null])", "trailing characters",
       "invalid length 4, expected fewer elements in array"},
      {R"({"ty":{"Command":[]}})",
       "invalid length 0, expected struct variant ExtensionOnOpenedType::Command with 1 element",
       "invalid type: sequence, expected struct variant"},
      {R"({"ty":{"Quicklink":{"link":"{q}"}}})",
       "invalid type: string \"{q}\", expected struct QuicklinkLink",
       "invalid type: string \"{q}\", expected struct QuicklinkLink"},
      {R"({"ty":{"Quicklink":{"link":{"components":["StaticStr"]}}}})",
       "invalid type: unit variant, expected newtype variant",
       "invalid type: unit variant, expected newtype variant"},
      {R"({"ty":{"Quicklink":{"link":{"components":[{"Static":"a"}]}}}})",
       "unknown variant `Static`, expected `StaticStr` or `DynamicPlaceholder`",
       "unknown variant `Static`, expected `StaticStr` or `DynamicPlaceholder`"},
      {R"({"settings":null})", "missing field `ty`", "missing field `ty`"},
  };
  for (const OnOpenedErrorCase& c : cases) {
    auto t = json::from_text<ExtensionOnOpened>(c.text);
    ASSERT_FALSE(t) << c.text;
    // Only the message is compared, because errors from text also carry a position, which is
    // checked separately.
    EXPECT_EQ(t.error().message(), c.text_error) << c.text;
    EXPECT_TRUE(t.error().has_position()) << c.text;
    auto v = json::from_value<ExtensionOnOpened>(*json::parse(c.text));
    ASSERT_FALSE(v) << c.text;
    // Comparing the complete to_string text also proves that errors from values have no position
    // appended.
    EXPECT_EQ(v.error().to_string(), c.value_error) << c.text;
  }
}

TEST(ReadExtensionOnOpened, PlaceholderPositionalOnlyInText) {
  // The array gives argument_name `q` and default `d`. It sits in a variant, so the value reader
  // refuses it just as it refuses an array for `View`.
  std::string text =
      R"({"ty":{"Quicklink":{"link":{"components":[{"DynamicPlaceholder":["q","d"]}]},"open_with":"ff"}}})";
  auto t = json::from_text<ExtensionOnOpened>(text);
  ASSERT_THAT(t, IsOk());
  const auto& q = std::get<OnOpenedQuicklink>(t->ty);
  EXPECT_EQ(q.link.components.at(0), QuicklinkLinkComponent(DynamicPlaceholder{"q", "d"}));
  EXPECT_THAT(json::from_value<ExtensionOnOpened>(*json::parse(text)),
              IsErrorWithText(HasSubstr("expected struct variant")));
  // Written keyed, every key present; reading the written form gives the same action.
  std::string written = json::to_text(*t);
  // The input has no `settings` or `permission` and the written text has both as null, so equality
  // shows that null and absent read the same.
  EXPECT_EQ(json::from_value<ExtensionOnOpened>(*json::parse(written)), t);
}

}  // namespace
}  // namespace vimo::extension
