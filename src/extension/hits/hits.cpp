/*
 * Scores titles against a query and turns extensions into search hits. `extension_to_hit` first
 * drops extensions that cannot be opened or have another type, then adds up the
 * `title_match_score` of the name, alias and parent, and finally fills the document. Scoring
 * compares bytes, so both sides must be in the same case: `to_lower` is applied here to the name
 * and alias, while the query and parent must arrive lower-cased. No state is shared between calls.
 */
#include "src/extension/hits/hits.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstddef>

#include "src/common/extension/on_opened.h"

namespace vimo::extension {
namespace {

// The byte length of the UTF-8 character starting with `lead` (1 for a stray byte).
std::size_t utf8_length(unsigned char lead) {
  // Only the lead byte is looked at: 0xe8, which starts 计, gives 3. Continuation bytes (0x80 to
  // 0xbf) fall through to 1, so a scan still moves on over malformed text.
  if (lead >= 0xf0) return 4;
  if (lead >= 0xe0) return 3;
  if (lead >= 0xc0) return 2;
  return 1;
}

// Order and repetition do not count: "aab" passes against "ab".
bool contains_every_char(std::string_view query, std::string_view title) {
  for (std::size_t i = 0; i < query.size();) {
    // Cut to the bytes left, so a character truncated at the end of the query is looked up by the
    // bytes it has.
    std::size_t len = std::min(utf8_length(static_cast<unsigned char>(query[i])), query.size() - i);
    if (title.find(query.substr(i, len)) == std::string_view::npos) return false;
    i += len;
  }
  return true;
}

}  // namespace

std::optional<common::OnOpened> on_open(const Extension& extension) {
  auto action = extension_on_opened_of(extension);
  if (!action) return std::nullopt;
  return common::OnOpened(std::move(*action));
}

std::optional<double> title_match_score(std::string_view query, std::string_view title) {
  // Besides meaning no match, this keeps the division below from having a zero divisor.
  if (query.empty() || title.empty()) return std::nullopt;
  if (query == title) return 1.0;
  const double ratio = static_cast<double>(query.size()) / static_cast<double>(title.size());
  double score = 0;
  // A prefix is also a substring, so both lines apply and the larger score stays: "calc" in
  // "calculator" has ratio 0.4, giving 0.66 against 0.42.
  if (title.starts_with(query)) score = std::max(0.0, 0.5 + 0.4 * ratio);
  if (title.find(query) != std::string_view::npos) score = std::max(score, 0.3 + 0.3 * ratio);
  // A prefix or substring scores above 0.3, so a score under 0.2 means neither matched and only
  // the scattered-character test is left.
  if (score < 0.2) {
    if (!contains_every_char(query, title)) return std::nullopt;
    score = std::max(score, 0.15);
  }
  if (score > 0) return std::min(score, 0.95);
  return std::nullopt;
}

std::string to_lower(std::string_view text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // The root locale keeps the result independent of the user's settings; Turkish rules, for
  // instance, would turn "I" into a dotless i.
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::optional<ExtensionHit> extension_to_hit(const Extension& extension,
                                             std::optional<std::string_view> query,
                                             std::optional<std::string_view> type_filter,
                                             std::optional<std::string_view> parent) {
  std::optional<common::OnOpened> on_opened = on_open(extension);
  if (!on_opened) return std::nullopt;
  const std::string_view type_text = display_text(extension.type);
  if (type_filter && *type_filter != type_text) return std::nullopt;

  double score = 0;
  // An empty query is not the same as none: it matches no title, so it gives no hit, whereas an
  // absent query lets the extension through with score 0.
  if (query) {
    auto add = [&](std::string_view title) {
      // Scores add up, so the total can exceed 1.0 when, say, both name and alias match.
      if (auto s = title_match_score(*query, title)) score += *s;
    };
    add(to_lower(extension.name));
    if (extension.alias) add(to_lower(*extension.alias));
    if (parent) add(*parent);
    if (score == 0) return std::nullopt;
  }

  common::Document doc;
  doc.id = extension.id;
  doc.title = extension.name;
  doc.icon = extension.icon;
  doc.category = std::string(type_text);
  doc.source = common::DataSourceReference{std::string(type_text), std::string(type_text),
                                           std::string(type_text), std::nullopt};
  // The URL must be derived before the next line moves `on_opened` away.
  doc.url = common::on_opened_url(*on_opened);
  doc.on_opened = std::move(on_opened);
  return ExtensionHit{std::move(doc), score};
}

}  // namespace vimo::extension
