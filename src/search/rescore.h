// The title rescoring of the federated search: when hits of several sources are merged,
// their scores (which sources compute on unrelated scales) are replaced by how well each
// hit's title matches the query. Pure functions; any thread.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "src/search/fusion.h"

namespace vimo::search {

// The calculator's hits keep their own score.
inline constexpr std::string_view kCalculatorSourceId = "Calculator";

// The score of `title` against `query`, in [0, 1]:
//   bonus   0.4 when title contains query (exact bytes), else 0.2 when the lower-cased title
//           contains the lower-cased query, else 0;
//   edit    0.7 * (1 - levenshtein(lq, lt) / max(chars(lq), chars(lt))), 0 when both empty;
//   overlap 0.3 * |chars(lq) ∩ chars(lt)| / |chars(lq) ∪ chars(lt)|, 0 when either is empty;
// summed in 32-bit floats and capped at 1. Distances and sets count Unicode characters.
double title_score(std::string_view query, std::string_view title);

// Replaces the score of every hit (but the calculator's) by title_score of its title
// (empty when absent).
void rescore_hits_by_title(std::string_view query,
                           std::map<std::string, std::vector<QueryHit>>& hits_by_source_id);

}  // namespace vimo::search
