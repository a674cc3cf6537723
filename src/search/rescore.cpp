/*
 * Scores hits by comparing query and title in lower case, as code points. `rescore_hits_by_title`
 * overwrites hit scores with `title_score`, which adds a containment bonus, an edit-distance share
 * and a shared-character share. Scores change in place; the hits are not reordered here.
 */
#include "src/search/rescore.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <set>

namespace vimo::search {
namespace {

std::u32string code_points(const icu::UnicodeString& text) {
  std::u32string out;
  out.reserve(static_cast<std::size_t>(text.length()));
  for (int32_t i = 0; i < text.length();) {
    UChar32 c = text.char32At(i);
    out.push_back(static_cast<char32_t>(c));
    i = text.moveIndex32(i, 1);
  }
  return out;
}

// Lower-cases with the root locale, so the result does not depend on the user's language settings.
// When `utf8` is given, the lower-cased text is appended to it.
std::u32string lower_code_points(std::string_view text, std::string* utf8 = nullptr) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  if (utf8 != nullptr) u.toUTF8String(*utf8);
  return code_points(u);
}

// Keeps a single row of the distance table: until `row[j]` is overwritten it holds the value from
// above, and `diagonal` holds the one up and left. "cat" against "cart" gives 1.
std::size_t levenshtein(const std::u32string& a, const std::u32string& b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      std::size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = up;
    }
  }
  return row[b.size()];
}

}  // namespace

// Query "cat" against title "Cart": no bonus, edit (1 - 1/4) * 0.7 = 0.525, overlap 3/4 * 0.3 =
// 0.225, in all 0.75. An empty query is found in any title, so it earns the 0.4 bonus.
double title_score(std::string_view query, std::string_view title) {
  std::string lq_text;
  std::string lt_text;
  std::u32string lq = lower_code_points(query, &lq_text);
  std::u32string lt = lower_code_points(title, &lt_text);

  float bonus = 0.0f;
  if (title.find(query) != std::string_view::npos) {
    bonus = 0.4f;
  } else if (lt_text.find(lq_text) != std::string::npos) {
    bonus = 0.2f;
  }

  float edit = 0.0f;
  // Characters on both sides: the distance counts characters, so a byte length here would
  // make an edit in a Chinese title (three bytes a character) weigh a third of one in ASCII.
  std::size_t m = std::max(lq.size(), lt.size());
  if (m != 0) {
    double ratio = 1.0 - static_cast<double>(levenshtein(lq, lt)) / static_cast<double>(m);
    edit = static_cast<float>(ratio) * 0.7f;
  }

  float overlap = 0.0f;
  std::set<char32_t> q_chars(lq.begin(), lq.end());
  std::set<char32_t> t_chars(lt.begin(), lt.end());
  if (!q_chars.empty() && !t_chars.empty()) {
    std::size_t common = 0;
    for (char32_t c : q_chars) common += t_chars.count(c);
    std::size_t all = q_chars.size() + t_chars.size() - common;
    overlap = static_cast<float>(common) / static_cast<float>(all) * 0.3f;
  }
  // Identical non-empty texts would reach 0.4 + 0.7 + 0.3 = 1.4, hence the cap.
  return static_cast<double>(std::min(bonus + (edit + overlap), 1.0f));
}

void rescore_hits_by_title(std::string_view query,
                           std::map<std::string, std::vector<QueryHit>>& hits_by_source_id) {
  for (auto& [id, hits] : hits_by_source_id) {
    if (id == kCalculatorSourceId) continue;
    for (QueryHit& hit : hits) {
      hit.score = title_score(query, hit.document.title.value_or(""));
    }
  }
}

}  // namespace vimo::search
