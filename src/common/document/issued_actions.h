// IssuedActions: the open actions the core has handed to the interface with its search
// hits. The interface is trusted to ask for one of them to be opened, not to decide what
// runs: the `open` command carries out an action only when it is one of these, so a page
// cannot have the core start a program, serve a folder or launch an entry it never listed.
//
// Actions are compared in their JSON form as this program writes it, so an action that
// went to the page and came back unchanged matches whatever its key order on the way.
// The most recent `capacity` distinct actions are kept; an older one must be searched for
// again. Thread-safe: every operation takes one short lock.
#pragma once

#include <cstddef>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>

#include "src/common/document/on_opened.h"

namespace vimo::common {

class IssuedActions {
 public:
  static constexpr std::size_t kDefaultCapacity = 4096;

  explicit IssuedActions(std::size_t capacity = kDefaultCapacity);

  // Records `action` as handed out (again, when it was already: it becomes the newest).
  void remember(const OnOpened& action);

  // Whether `action` is one of the kept actions.
  bool was_issued(const OnOpened& action) const;

  std::size_t size() const;

 private:
  std::size_t capacity_;
  mutable std::mutex mu_;
  std::list<std::string> order_;  // oldest first; guarded by mu_
  std::unordered_map<std::string, std::list<std::string>::iterator> index_;  // guarded by mu_
};

}  // namespace vimo::common
