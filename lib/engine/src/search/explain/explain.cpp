/*
 * Stores explanation lines, compares entries and flattens nested nodes into one list, depth first,
 * so a nested node's lines appear where it was inserted.
 */
#include "lib/engine/src/search/explain/explain.h"

namespace vimo::engine {
namespace {

// A null nested pointer adds no lines.
void flatten(const ExplainNode& node, std::vector<std::string>& out) {
  for (const auto& entry : node.explanation) {
    if (const auto* line = std::get_if<std::string>(&entry.value)) {
      out.push_back(*line);
    } else if (const auto& nested = std::get<1>(entry.value)) {
      flatten(*nested, out);
    }
  }
}

}  // namespace

bool operator==(const ExplainEntry& a, const ExplainEntry& b) {
  if (a.value.index() != b.value.index()) return false;
  if (a.value.index() == 0) return std::get<0>(a.value) == std::get<0>(b.value);
  const auto& x = std::get<1>(a.value);
  const auto& y = std::get<1>(b.value);
  // Two nulls are equal and one null is not; otherwise nodes compare by content, not by address.
  if (!x || !y) return x == y;
  return *x == *y;
}

void ExplainContext::append(std::string line) {
  node_.explanation.push_back({std::move(line)});
}

std::vector<std::string> ExplainNode::lines() const {
  std::vector<std::string> out;
  flatten(*this, out);
  return out;
}

}  // namespace vimo::engine
