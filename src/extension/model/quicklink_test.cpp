/*
 * Checks quicklink link templates along their whole path: text is parsed into literal and
 * placeholder components, formatted back, searched for its arguments and filled with values.
 * Parsing is driven by two tables, one of accepted templates and one of errors, and the other
 * tests build on parsed or hand-made links. Formatting is judged mostly by parsing its result
 * again, because several spellings stand for the same components. A last test covers the debug
 * text of a command action.
 */
#include "src/common/extension/quicklink.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/json/reader.h"
#include "lib/json/writer.h"
#include "src/extension/model/manifest_io.h"
#include "tests/support/result_matchers.h"

namespace vimo::extension {
namespace {

using ::testing::ElementsAre;
using vimo::testing::IsOkAndHolds;

QuicklinkLinkComponent lit(std::string text) { return StaticStr{std::move(text)}; }
// Leaving out `def` means that there is no default, which is distinct from the empty default
// written as `default:`.
QuicklinkLinkComponent ph(std::string name, std::optional<std::string> def = std::nullopt) {
  return DynamicPlaceholder{std::move(name), std::move(def)};
}

struct ParseCase {
  std::string text;
  std::vector<QuicklinkLinkComponent> components;
};

// Runs once for each table row, so every template passes or fails as a test of its own.
class ParseQuicklinkLink : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseQuicklinkLink, GivesComponents) {
  auto link = parse_quicklink_link(GetParam().text);
  ASSERT_TRUE(link.has_value()) << link.error();
  EXPECT_EQ(link->components, GetParam().components);
}

// The odd rows follow from the order of steps. Inner braces are counted, so `{a{b}c}` is one
// placeholder. Entries are split at commas before quotes are looked at, so `'a, b'` leaves the
// name `'a` with its unpaired quote. An entry is split at its first colon, giving `x:y`, and a
// repeated key takes the last value. Quotes are removed only as a matching pair.
INSTANTIATE_TEST_SUITE_P(
    Templates, ParseQuicklinkLink,
    ::testing::Values(ParseCase{"", {}}, ParseCase{"abc", {lit("abc")}},
                      ParseCase{"search?q={query}&lang={lang}",
                                {lit("search?q="), ph("query"), lit("&lang="), ph("lang")}},
                      ParseCase{"{a}{b}", {ph("a"), ph("b")}}, ParseCase{"{}", {ph("")}},
                      ParseCase{"{   }", {ph("")}}, ParseCase{"{ first name }", {ph("first name")}},
                      ParseCase{"{a{b}c}", {ph("a{b}c")}},
                      ParseCase{"{argument_name: q, default: 'hello world'}",
                                {ph("q", "hello world")}},
                      ParseCase{"{argument_name: 'q'}", {ph("q")}},
                      ParseCase{"{argument_name: \"q\"}", {ph("q")}},
                      ParseCase{"{ default : x , argument_name : q }", {ph("q", "x")}},
                      ParseCase{"{argument_name: q, default:}", {ph("q", "")}},
                      ParseCase{"{argument_name: a, argument_name: b}", {ph("b")}},
                      ParseCase{"{argument_name: x:y}", {ph("x:y")}},
                      ParseCase{"{argument_name: 'x\"}", {ph("'x\"")}},
                      ParseCase{"{argument_name: '}", {ph("'")}},
                      ParseCase{"{argument_name: 'a, b'}", {ph("'a")}},
                      // Unicode white space (an ideographic space) is trimmed like a blank.
                      ParseCase{"{\u3000名字\u3000}", {ph("名字")}},
                      ParseCase{"a}b", {lit("a}b")}}));

struct ErrorCase {
  std::string text;
  std::string error;
};

class ParseQuicklinkLinkError : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ParseQuicklinkLinkError, Fails) {
  auto link = parse_quicklink_link(GetParam().text);
  ASSERT_FALSE(link.has_value());
  EXPECT_EQ(link.error(), GetParam().error);
}

// Positions count characters from 0, not bytes: in `é{x` the brace is at 1 although `é` takes two
// bytes. In `{a{b}` the inner pair closes, so the outer brace at 0 is reported. One bad
// placeholder rejects the whole link, even after a good one such as `{q}`.
INSTANTIATE_TEST_SUITE_P(
    Templates, ParseQuicklinkLinkError,
    ::testing::Values(ErrorCase{"{default: x}", "Missing argument_name in placeholder"},
                      ErrorCase{"{q, default: x}", "Missing argument_name in placeholder"},
                      ErrorCase{"{a,b}", "Missing argument_name in placeholder"},
                      ErrorCase{"{argument_name: q, Default: x}",
                                "Unknown key 'Default' in placeholder"},
                      ErrorCase{"{: x}", "Unknown key '' in placeholder"},
                      ErrorCase{"{a:b}", "Unknown key 'a' in placeholder"},
                      ErrorCase{"abc{def", "Unmatched opening brace at position 3"},
                      ErrorCase{"a{", "Unmatched opening brace at position 1"},
                      ErrorCase{"{a{b}", "Unmatched opening brace at position 0"},
                      ErrorCase{"é{x", "Unmatched opening brace at position 1"},
                      ErrorCase{"ok{q}{a:b}", "Unknown key 'a' in placeholder"}));

TEST(FormatQuicklinkLink, WritesPlaceholdersInTheirShortestForm) {
  // A name alone fits `{q}`. A default forces the keyed form, in which both values are quoted even
  // when they are simple.
  QuicklinkLink link{{lit("https://x.org/?q="), ph("q"), lit("&l="), ph("l", "en")}};
  EXPECT_EQ(format_quicklink_link(link),
            "https://x.org/?q={q}&l={argument_name: \"l\", default: \"en\"}");
}

TEST(FormatQuicklinkLink, RoundTripsAndKnownLosses) {
  // The entry form with a default comes back as written.
  auto parsed = parse_quicklink_link("{argument_name: q, default: d}");
  ASSERT_TRUE(parsed);
  std::string text = format_quicklink_link(*parsed);
  // The text gains quotes compared with the input, so only the components can be expected to
  // survive unchanged.
  EXPECT_EQ(text, "{argument_name: \"q\", default: \"d\"}");
  EXPECT_THAT(parse_quicklink_link(text), IsOkAndHolds(*parsed));

  // A quoted name without default is written in the short form.
  EXPECT_EQ(format_quicklink_link(*parse_quicklink_link("{ argument_name: 'q' }")), "{q}");

  // A name with a colon keeps the entry form, so it reads back.
  std::string colon = format_quicklink_link(*parse_quicklink_link("{argument_name: x:y}"));
  EXPECT_EQ(colon, "{argument_name: \"x:y\"}");
  EXPECT_THAT(parse_quicklink_link(colon), IsOkAndHolds(*parse_quicklink_link("{argument_name: x:y}")));

  // Only the object form can hold what the template cannot write: a literal brace.
  std::string brace = format_quicklink_link(QuicklinkLink{{lit("a{b")}});
  EXPECT_EQ(brace, "a{b");
  EXPECT_EQ(parse_quicklink_link(brace).error(), "Unmatched opening brace at position 1");
}

TEST(QuicklinkLinkArguments, FirstPositionLastDefault) {
  // `q` keeps its first place before `x`, but its later occurrence has no default and replaces `d`
  // with null. In the second link the order is reversed, so `d` remains.
  QuicklinkLink a{{ph("q", "d"), lit("-"), ph("x"), ph("q")}};
  EXPECT_EQ(json::to_compact(json::Value(quicklink_link_arguments(a))), R"({"q":null,"x":null})");
  QuicklinkLink b{{ph("q"), ph("q", "d")}};
  EXPECT_EQ(json::to_compact(json::Value(quicklink_link_arguments(b))), R"({"q":"d"})");
  EXPECT_TRUE(quicklink_link_arguments(QuicklinkLink{{lit("abc")}}).empty());
}

TEST(QuicklinkLinkArguments, ArgumentAsTemplateTextOrObjectForm) {
  // A JSON string is parsed as a template, and an object is read as components. Both must give
  // equal links, so the `default` missing from the object counts as no default.
  auto text = quicklink_link_from_argument(json::Value("s?q={q}"));
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(text->components, (std::vector<QuicklinkLinkComponent>{lit("s?q="), ph("q")}));
  auto object = quicklink_link_from_argument(*json::parse(
      R"({"components":[{"StaticStr":"s?q="},{"DynamicPlaceholder":{"argument_name":"q"}}]})"));
  EXPECT_EQ(object, text);
  EXPECT_EQ(quicklink_link_from_argument(json::Value("{q")).error().to_string(),
            "Unmatched opening brace at position 0");
  EXPECT_EQ(quicklink_link_from_argument(json::Value(1)).error().to_string(),
            "invalid type: number, expected struct QuicklinkLink");
}

TEST(FillQuicklinkLink, EncodesValuesThatGoIntoAUrl) {
  auto link = *parse_quicklink_link("https://x.org/s?q={q}&l={argument_name: l, default: 'en us'}");
  // Every byte with a meaning in a URL is escaped: `&` becomes `%26`, the blank `%20`, and `é` its
  // two UTF-8 bytes `%C3%A9`. The default `en us` is encoded too, while the template's own text
  // stays as it is.
  json::Object args{{"q", "a&b=c/d é"}};
  EXPECT_THAT(fill_quicklink_link(link, &args),
              IsOkAndHolds(std::string("https://x.org/s?q=a%26b%3Dc%2Fd%20%C3%A9&l=en%20us")));
  // No arguments: defaults, else nothing.
  EXPECT_THAT(fill_quicklink_link(link, nullptr),
              IsOkAndHolds(std::string("https://x.org/s?q=&l=en%20us")));
}

TEST(FillQuicklinkLink, LeavesValuesOfNonUrlLinksUnchanged) {
  // Encoding depends on the template, not on the filled result. `{url}` has no URL text of its
  // own, so the blank in the value stays even though the outcome is a web address.
  json::Object args{{"url", "https://x.org/a b"}, {"f", "my file.txt"}};
  EXPECT_THAT(fill_quicklink_link(*parse_quicklink_link("{url}"), &args),
              IsOkAndHolds(std::string("https://x.org/a b")));
  EXPECT_THAT(fill_quicklink_link(*parse_quicklink_link("/home/u/{f}"), &args),
              IsOkAndHolds(std::string("/home/u/my file.txt")));
}

TEST(FillQuicklinkLink, RefusesArgumentsThatAreNotStrings) {
  // The number is refused rather than turned into the text `5`, so callers must pass strings.
  json::Object args{{"q", 5}};
  auto filled = fill_quicklink_link(*parse_quicklink_link("https://x.org/{q}"), &args);
  ASSERT_FALSE(filled);
  EXPECT_EQ(filled.error(), "quicklink should provide string arguments");
}

TEST(CommandAction, DebugString) {
  // An absent argument list prints as `None`, while a present one prints as a bare bracketed list
  // of quoted strings, so `a b` is visibly one argument.
  EXPECT_EQ(debug_string(CommandAction{"notepad", std::nullopt}),
            "CommandAction { exec: \"notepad\", args: None }");
  EXPECT_EQ(debug_string(CommandAction{"ls", std::vector<std::string>{"-l", "a b"}}),
            "CommandAction { exec: \"ls\", args: [\"-l\", \"a b\"] }");
}

}  // namespace
}  // namespace vimo::extension
