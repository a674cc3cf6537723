/*
 * Pins how an open action is written as JSON, read back, and turned into its URL text. One helper
 * parses text and reads the resulting value, while other tests read the text directly, because the
 * two readers treat array content differently. The round trip runs both readers on the same
 * written form.
 */
#include "src/common/document/on_opened.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "lib/json/reader.h"
#include "tests/support/result_matchers.h"

namespace vimo::common {
namespace {

using ::testing::HasSubstr;
using vimo::testing::IsErrorWithText;
using vimo::testing::IsOk;
using vimo::testing::IsOkAndHolds;

// Dereferences the parse result unchecked, so each text passed in must be well-formed JSON; the
// errors tested come from its shape.
json::Result<OnOpened> from_argument(std::string_view text) {
  return on_opened_from_value(*json::parse(text));
}

TEST(OnOpened, WritesEachKindUnderItsName) {
  EXPECT_EQ(on_opened_to_json(OnOpenedApplication{"/usr/bin/gedit"}),
            R"({"Application":{"app_path":"/usr/bin/gedit"}})");
  EXPECT_EQ(on_opened_to_json(OnOpenedDocument{"https://x.org"}),
            R"({"Document":{"url":"https://x.org"}})");
  extension::ExtensionOnOpened view{extension::OnOpenedView{"V", "i", "p", std::nullopt},
                                    std::nullopt, std::nullopt};
  // Unset ui, settings and permission are written as null, not left out.
  EXPECT_EQ(on_opened_to_json(view),
            R"({"Extension":{"ty":{"View":{"name":"V","icon":"i","page":"p","ui":null}},)"
            R"("settings":null,"permission":null}})");
  // The written form reads back as the same action, from text and from a value.
  EXPECT_THAT(on_opened_from_text(on_opened_to_json(view)), IsOkAndHolds(OnOpened(view)));
  EXPECT_THAT(from_argument(on_opened_to_json(view)), IsOkAndHolds(OnOpened(view)));
}

// The array under Document fails here because a value must give a struct variant's fields as an
// object; the text reader accepts the same input in the next test.
TEST(OnOpened, ArgumentErrors) {
  const std::pair<std::string, std::string> cases[] = {
      {R"("Extension")", "invalid type: unit variant, expected newtype variant"},
      {R"("Document")", "invalid type: unit variant, expected struct variant"},
      {R"({"Document":{}})", "missing field `url`"},
      {R"({"Document":["u"]})", "invalid type: sequence, expected struct variant"},
      {R"({"Extension":{}})", "missing field `ty`"},
      {R"({"Folder":{}})",
       "unknown variant `Folder`, expected one of `Application`, `Document`, `Extension`"},
      {R"({"Document":{"url":"u"},"Application":{"app_path":"p"}})",
       "invalid value: map, expected map with a single key"},
      {R"(5)", "invalid type: number, expected string or map"},
  };
  for (const auto& [text, error] : cases) {
    EXPECT_THAT(from_argument(text), IsErrorWithText(error)) << text;
  }
  // A key the record does not declare is ignored, even when it holds an array.
  EXPECT_THAT(from_argument(R"({"Document":{"url":"u","extra":[1]}})"),
              IsOkAndHolds(OnOpened(OnOpenedDocument{"u"})));
}

TEST(OnOpened, TextReaderAcceptsPositionalContent) {
  EXPECT_THAT(on_opened_from_text(R"({"Document":["u"]})"),
              IsOkAndHolds(OnOpened(OnOpenedDocument{"u"})));
  // Errors read from text carry a position, so only that fragment is compared.
  EXPECT_THAT(on_opened_from_text(R"({"Document":{"url":"u"},"Application":{}})"),
              IsErrorWithText(HasSubstr("at line 1")));
  // The outer array fills ty, settings and permission in declaration order; the inner ones fill
  // action, then exec with "ls" and args with null.
  EXPECT_THAT(on_opened_from_text(R"({"Extension":[{"Command":[["ls",null]]},null,null]})"),
              IsOk());
}

TEST(OnOpenedUrl, TextPerKind) {
  using extension::CommandAction;
  using extension::ExtensionOnOpened;
  using extension::OnOpenedCommand;
  auto command = [](CommandAction a) {
    return OnOpened(ExtensionOnOpened{OnOpenedCommand{std::move(a)}, std::nullopt, std::nullopt});
  };
  EXPECT_EQ(on_opened_url(OnOpenedApplication{"/bin/app"}), "/bin/app");
  EXPECT_EQ(on_opened_url(OnOpenedDocument{"https://x"}), "https://x");
  // The space after exec stays even when args is unset.
  EXPECT_EQ(on_opened_url(command({"notepad", std::nullopt})), "notepad ");
  EXPECT_EQ(on_opened_url(command({"ls", std::vector<std::string>{"-l", "/tmp"}})), "ls -l /tmp");
  // A view yields this fixed text, not its page "p".
  EXPECT_EQ(on_opened_url(ExtensionOnOpened{extension::OnOpenedView{"v", "i", "p", std::nullopt},
                                            std::nullopt, std::nullopt}),
            "N/A");
}

}  // namespace
}  // namespace vimo::common
