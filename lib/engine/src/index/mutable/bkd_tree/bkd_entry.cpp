#include "lib/engine/src/index/mutable/bkd_tree/bkd_entry.h"

#include <algorithm>
#include <utility>

namespace vimo::engine::detail {

std::vector<std::size_t> bkd_stable_order(const std::vector<std::uint64_t>& keys) {
  // Pairs of (key, position) sort by key, then by position: the unstable sort gives the
  // stable order, over contiguous memory.
  std::vector<std::pair<std::uint64_t, std::size_t>> items(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) items[i] = {keys[i], i};
  std::sort(items.begin(), items.end());
  std::vector<std::size_t> order(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) order[i] = items[i].second;
  return order;
}

}  // namespace vimo::engine::detail
