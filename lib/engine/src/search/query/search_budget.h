// SearchBudget: how much time one search may work before it is stopped with a clear error, so
// that a pattern matching a large part of the dictionary (a regexp such as `\w+\w+`, a wide
// fuzzy query) cannot hold the engine for seconds while other searches wait behind it.
//
// A search opens a `SearchBudgetScope` on its thread for its whole run; the long loops below
// it (building a pattern's automaton, walking a dictionary with it, uniting the selected
// terms' postings, draining the root iterator) call `search_budget_spend` as they go. Only
// every few hundredth step reads the clock, so spending is cheap. The clock is the thread's
// processor time, not the wall clock: a search is stopped for the work it does, never because
// a busy machine left it waiting for a processor. Without a scope on the
// thread nothing is ever stopped. A stopped search returns SearchError BudgetExceeded and
// changes nothing: the next search starts with a fresh budget.
//
// Threads: the scope is the calling thread's own (a search runs on its caller's thread).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "lib/engine/src/error/error.h"

namespace vimo::engine {

struct SearchBudget {
  // Processor time a search may take on its thread; none: unlimited.
  std::optional<std::chrono::nanoseconds> time = std::chrono::milliseconds(100);
};

// The budget of the searches on this thread from construction to destruction. Scopes
// nest; the inner one rules until it ends.
class SearchBudgetScope {
 public:
  explicit SearchBudgetScope(const SearchBudget& budget);
  ~SearchBudgetScope();
  SearchBudgetScope(const SearchBudgetScope&) = delete;
  SearchBudgetScope& operator=(const SearchBudgetScope&) = delete;

  // Internal state, read by search_budget_spend. Reading the thread's processor time is a
  // system call, several times a short search's cost of a step; the wall clock is not, and a
  // thread's processor time never runs ahead of it. So a check reads the processor time
  // only once the wall clock says the budget may be spent, and the start itself is read at
  // the first check past kStartWithin of the wall clock (or past the whole budget when that
  // is shorter), counting the search from there: a search may run that much beyond its
  // budget, and one that ends sooner reads the processor time never.
  static constexpr std::chrono::nanoseconds kStartWithin = std::chrono::milliseconds(1);
  struct State {
    std::chrono::nanoseconds limit{0};       // the budget
    std::chrono::nanoseconds wall_start{0};  // the monotonic clock at the start
    bool started = false;                    // once start and deadline are read
    std::chrono::nanoseconds start{0};       // the thread's processor time at the start
    std::chrono::nanoseconds deadline{0};    // and when the search must stop
    std::uint32_t until_check = 0;           // steps left before the clocks are read again
    bool stopped = false;
  };

 private:
  State state_;
  State* outer_ = nullptr;
};

// Counts `steps` units of work against the thread's budget; BudgetExceeded once its time is
// up (and for every later call in the same scope).
Result<void> search_budget_spend(std::uint32_t steps = 1);

// While alive, the thread's processor time is not counted against its search's budget: for
// one-time work a search does for the index and every later search (filling a segment's
// caches), bounded by the index's size, not by the query.
class SearchBudgetPause {
 public:
  SearchBudgetPause();
  ~SearchBudgetPause();
  SearchBudgetPause(const SearchBudgetPause&) = delete;
  SearchBudgetPause& operator=(const SearchBudgetPause&) = delete;

 private:
  SearchBudgetScope::State* state_;
  std::chrono::nanoseconds paused_at_{0};
  std::chrono::nanoseconds wall_paused_at_{0};
};

// Whether the thread's budget is spent, for callers outside the engine's error type (the
// automaton builders take it as their stop check). Counts one step.
bool search_budget_exhausted();

}  // namespace vimo::engine
