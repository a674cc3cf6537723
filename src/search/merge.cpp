// The merge step of the federated search: weight, sort, quota, fill, rescore, cut.
#include <algorithm>
#include <cmath>

#include "src/search/fusion.h"
#include "src/search/rescore.h"

namespace vimo::search {
namespace {

// Higher scores first; NaN scores order after every number (and among themselves keep
// their order), so the sort stays well defined.
bool scores_higher(double a, double b) {
  if (std::isnan(b)) return !std::isnan(a);
  if (std::isnan(a)) return false;
  return a > b;
}

void sort_by_score(std::vector<QueryHit>& hits) {
  // Stable, so hits with equal scores keep the order in which they were received.
  std::stable_sort(hits.begin(), hits.end(), [](const QueryHit& a, const QueryHit& b) {
    return scores_higher(a.score, b.score);
  });
}

// A source's hits beyond its quota, still best first. `next` marks the best one not yet taken, so
// taking a hit moves the index and erases nothing.
struct Leftover {
  std::vector<QueryHit> hits;
  std::size_t next = 0;
  bool empty() const { return next >= hits.size(); }
};

}  // namespace

std::vector<QueryHit> merge_hits(HitGroups groups, std::uint64_t size, double local_weight,
                                 std::string_view query) {
  if (groups.empty()) return {};
  if (!(local_weight == 1.0)) {
    for (auto& [source, hits] : groups) {
      if (source.type != kLocalSourceType) continue;
      for (QueryHit& hit : hits) hit.score *= local_weight;
    }
  }
  // Must come before the quota cut, which keeps the front of each list.
  for (auto& [source, hits] : groups) sort_by_score(hits);

  const std::uint64_t group_count = groups.size();
  // Size 10 with three sources gives 3. Size 3 with three sources gives 1, raised to 2, so up to
  // six hits are taken and the final cut brings them back to three.
  const std::uint64_t quota = std::max<std::uint64_t>(size / group_count, 2);

  std::map<std::string, std::vector<QueryHit>> final_hits_grouped_by_source_id;
  std::map<std::string, Leftover> pruned;
  std::uint64_t taken = 0;
  std::uint64_t left = 0;
  for (auto& [source, hits] : groups) {
    if (hits.size() <= quota) {
      final_hits_grouped_by_source_id[source.id] = std::move(hits);
    } else {
      auto cut = hits.begin() + static_cast<std::ptrdiff_t>(quota);
      Leftover rest{
          std::vector<QueryHit>(std::make_move_iterator(cut), std::make_move_iterator(hits.end())),
          0};
      // The tail has been moved from, so it is removed before the list is stored.
      hits.erase(cut, hits.end());
      final_hits_grouped_by_source_id[source.id] = std::move(hits);
      pruned[source.id] = std::move(rest);
    }
  }
  for (const auto& [id, hits] : final_hits_grouped_by_source_id) taken += hits.size();
  for (const auto& [id, rest] : pruned) left += rest.hits.size();

  if (taken < size) {
    // The subtraction cannot wrap, because `taken` is below `size` here.
    std::uint64_t n_take = std::min(size - taken, left);
    for (std::uint64_t i = 0; i < n_take; ++i) {
      Leftover* best = nullptr;
      const std::string* best_id = nullptr;
      // Each list is sorted, so comparing the front hits finds the best leftover overall. On equal
      // scores the source whose id sorts first wins, as a later one must score strictly higher.
      for (auto& [id, rest] : pruned) {
        if (rest.empty()) continue;
        if (best == nullptr ||
            scores_higher(rest.hits[rest.next].score, best->hits[best->next].score)) {
          best = &rest;
          best_id = &id;
        }
      }
      if (best == nullptr) break;
      final_hits_grouped_by_source_id[*best_id].push_back(std::move(best->hits[best->next]));
      ++best->next;
    }
  }

  // Runs after the filling so that the added hits are rescored too; a single source keeps its own
  // scores.
  if (group_count != 1) rescore_hits_by_title(query, final_hits_grouped_by_source_id);

  std::vector<QueryHit> merged;
  for (auto& [id, hits] : final_hits_grouped_by_source_id) {
    std::move(hits.begin(), hits.end(), std::back_inserter(merged));
  }
  // Sorted again because the lists were joined by source id and rescoring may have changed the
  // scores.
  sort_by_score(merged);
  if (merged.size() > size) merged.resize(static_cast<std::size_t>(size));
  return merged;
}

}  // namespace vimo::search
