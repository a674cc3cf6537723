/*
 * Keeps each action as JSON text in a list ordered by recency, with a map from text to list node
 * for lookup; both change together under one lock.
 */
#include "src/common/document/issued_actions.h"

namespace vimo::common {

IssuedActions::IssuedActions(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

void IssuedActions::remember(const OnOpened& action) {
  std::string key = on_opened_to_json(action);
  std::lock_guard lock(mu_);
  if (auto found = index_.find(key); found != index_.end()) {
    // Splicing relinks the node, so the iterator stored in the map stays valid.
    order_.splice(order_.end(), order_, found->second);
    return;
  }
  order_.push_back(key);
  index_.emplace(std::move(key), std::prev(order_.end()));
  if (order_.size() > capacity_) {
    // The map entry goes first because its key is read from the list's front node.
    index_.erase(order_.front());
    order_.pop_front();
  }
}

bool IssuedActions::was_issued(const OnOpened& action) const {
  std::string key = on_opened_to_json(action);
  std::lock_guard lock(mu_);
  return index_.contains(key);
}

std::size_t IssuedActions::size() const {
  std::lock_guard lock(mu_);
  return order_.size();
}

}  // namespace vimo::common
