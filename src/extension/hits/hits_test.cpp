/*
 * Checks the title scores against a table of worked values, then the conversion of parsed
 * manifests into hits. The conversion tests build their extensions from JSON through `read`, so
 * they rely on the manifest parser as well. Expected scores are written as the formula with its
 * byte lengths, which shows which rule each one exercises.
 */
#include "src/extension/hits/hits.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "src/extension/model/manifest_io.h"

namespace vimo::extension {
namespace {

using ::testing::DoubleNear;
using ::testing::Optional;

// An empty `score` means that no match is expected.
struct ScoreCase {
  std::string query;
  std::string title;
  std::optional<double> score;
};

TEST(TitleMatchScore, Table) {
  // Ratios are in bytes: the Chinese characters here take 3 each, so 计算 against 计算器 is 6 / 9.
  // "clr" occurs in "calculator" only as scattered characters and gets the flat 0.15.
  const ScoreCase cases[] = {
      {"calc", "calc", 1.0},
      {"calc", "calculator", 0.5 + 0.4 * 0.4},
      {"lat", "calculator", 0.3 + 0.3 * 0.3},
      {"clr", "calculator", 0.15},
      {"xyz", "calculator", std::nullopt},
      {"", "calculator", std::nullopt},
      {"calc", "", std::nullopt},
      {"Calc", "calculator", std::nullopt},  // bytes: case-sensitive
      {"计算", "计算器", 0.5 + 0.4 * 6.0 / 9.0},
      {"算器", "计算器", 0.3 + 0.3 * 6.0 / 9.0},
      {"器计", "计算器", 0.15},          // every character occurs
      {"器书", "计算器", std::nullopt},  // 书 does not
      {"a", "ab", 0.5 + 0.4 * 0.5},
  };
  for (const ScoreCase& c : cases) {
    auto s = title_match_score(c.query, c.title);
    if (!c.score) {
      EXPECT_EQ(s, std::nullopt) << c.query << " / " << c.title;
    } else {
      EXPECT_THAT(s, Optional(DoubleNear(*c.score, 1e-12))) << c.query << " / " << c.title;
    }
  }
  // A long prefix stays below an exact match.
  EXPECT_THAT(title_match_score("abcdefghij", "abcdefghijk"),
              Optional(DoubleNear(0.5 + 0.4 * 10.0 / 11.0, 1e-12)));
}

// The failure is recorded without stopping, since the fatal assertions need a function returning
// void. The caller then goes on with a default extension.
Extension read(std::string_view text) {
  auto e = parse_extension_from_slice(text);
  if (!e) ADD_FAILURE() << e.error().to_string();
  return e.value_or(Extension{});
}

TEST(ExtensionToHit, SumsNameAliasAndParentScores) {
  Extension e = read(R"({"id":"calc","name":"Calculator Pro","alias":"calc","description":"",
      "icon":"c.png","type":"command","action":{"exec":"notepad"}})");
  auto hit = extension_to_hit(e, "calc", std::nullopt, std::nullopt);
  ASSERT_TRUE(hit);
  // "calc" is a prefix of the 14-byte name (about 0.614) and equals the alias (1.0), so the sum is
  // about 1.614.
  EXPECT_NEAR(hit->score, 0.5 + 0.4 * 4.0 / 14.0 + 1.0, 1e-12);
  const common::Document& d = hit->document;
  EXPECT_EQ(d.id, "calc");
  EXPECT_EQ(d.title, "Calculator Pro");
  EXPECT_EQ(d.icon, "c.png");
  EXPECT_EQ(d.category, "Command");
  EXPECT_EQ(d.source, (common::DataSourceReference{"Command", "Command", "Command", std::nullopt}));
  // The trailing space belongs to the expected text, even though the action names no arguments.
  EXPECT_EQ(d.url, "notepad ");
  EXPECT_EQ(d.on_opened, on_open(e));

  // Neither name nor alias holds an "s", so only the parent counts: "tools" is 5 of the 9 bytes of
  // "dev tools", but not a prefix.
  auto with_parent = extension_to_hit(e, "tools", std::nullopt, std::string_view("dev tools"));
  ASSERT_TRUE(with_parent);
  EXPECT_NEAR(with_parent->score, 0.3 + 0.3 * 5.0 / 9.0, 1e-12);
  EXPECT_FALSE(extension_to_hit(e, "zzz", std::nullopt, std::nullopt));
}

TEST(ExtensionToHit, LowerCasesNamesIncludingNonAscii) {
  Extension e = read(R"({"id":"s","name":"ÉCRAN Capture 截图","description":"","icon":"",
      "type":"quicklink","quicklink":{"link":"https://x.org/{q}"}})");
  auto hit = extension_to_hit(e, "écran", std::nullopt, std::nullopt);
  ASSERT_TRUE(hit);
  // The lower-cased name is 21 bytes and "écran" is 6, so a prefix gives about 0.61 and a mere
  // substring about 0.39. Passing 0.5 shows that the accented capital was lowered.
  EXPECT_GT(hit->score, 0.5);
  EXPECT_EQ(hit->document.url, "N/A");
  EXPECT_TRUE(extension_to_hit(e, "截图", std::nullopt, std::nullopt));
}

TEST(ExtensionToHit, FilterAndOpenability) {
  Extension view =
      read(R"({"id":"v","name":"Panel","description":"","icon":"","type":"view","page":"p"})");
  EXPECT_TRUE(extension_to_hit(view, std::nullopt, "View", std::nullopt));
  EXPECT_FALSE(extension_to_hit(view, std::nullopt, "Command", std::nullopt));
  // The filter is compared with the display text "View" exactly, including case.
  EXPECT_FALSE(extension_to_hit(view, std::nullopt, "view", std::nullopt));
  auto unscored = extension_to_hit(view, std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(unscored);
  // Without a query the hit is still produced, with a score of 0.
  EXPECT_EQ(unscored->score, 0);

  Extension group = read(R"({"id":"g","name":"Panel","description":"","icon":"","type":"group"})");
  EXPECT_FALSE(extension_to_hit(group, std::nullopt, std::nullopt, std::nullopt));
  Extension script =
      read(R"({"id":"s","name":"Panel","description":"","icon":"","type":"script"})");
  // The query equals the lower-cased name, so only the absent open action can be what rejects this
  // one.
  EXPECT_FALSE(extension_to_hit(script, "panel", std::nullopt, std::nullopt));
}

}  // namespace
}  // namespace vimo::extension
