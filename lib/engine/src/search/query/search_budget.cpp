/*
 * Each thread points at the state of its innermost open scope. A check passes through a step
 * counter, then the wall clock, then the processor clock, and stops at the first that shows time
 * left. search_budget_spend subtracts steps in bulk and leaves the verdict to
 * search_budget_exhausted, which sets the lasting stopped flag. Pauses shift the stored times
 * forward, and must begin and end on the search's own thread.
 */
#include "lib/engine/src/search/query/search_budget.h"

#include <time.h>

#include <algorithm>
#include <limits>

namespace vimo::engine {
namespace {

// The calling thread's processor time.
std::chrono::nanoseconds thread_time() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// The monotonic clock, read without a system call.
std::chrono::nanoseconds wall_time() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

constexpr auto kUnlimited = std::chrono::nanoseconds(std::numeric_limits<std::int64_t>::max());

// Steps between two readings of the clock.
constexpr std::uint32_t kStepsPerCheck = 256;

thread_local SearchBudgetScope::State* current_budget = nullptr;

// Reads the start of the search's processor time, when not read yet.
void settle_start(SearchBudgetScope::State& state) {
  if (state.started) return;
  state.start = thread_time();
  state.deadline = state.start + state.limit;
  state.started = true;
}

}  // namespace

SearchBudgetScope::SearchBudgetScope(const SearchBudget& budget) : outer_(current_budget) {
  // A negative budget counts as zero, which stops the search at its first clock check.
  state_.limit = budget.time ? std::max(*budget.time, std::chrono::nanoseconds(0)) : kUnlimited;
  state_.wall_start = state_.limit == kUnlimited ? std::chrono::nanoseconds(0) : wall_time();
  state_.deadline = kUnlimited;
  state_.started = state_.limit == kUnlimited;  // never read
  current_budget = &state_;
}

// Scopes must end in reverse order of creation, or the thread is left pointing at a destroyed
// state.
SearchBudgetScope::~SearchBudgetScope() { current_budget = outer_; }

SearchBudgetPause::SearchBudgetPause() : state_(current_budget) {
  if (state_ != nullptr && state_->limit == kUnlimited) state_ = nullptr;  // nothing counted
  if (state_ == nullptr) return;
  settle_start(*state_);
  paused_at_ = thread_time();
  wall_paused_at_ = wall_time();
}

SearchBudgetPause::~SearchBudgetPause() {
  if (state_ == nullptr) return;
  const std::chrono::nanoseconds paused = thread_time() - paused_at_;
  // The start moves too, so that a later BudgetExceeded reports the search's own time.
  state_->start += paused;
  // The comparison keeps a deadline near the maximum from overflowing.
  if (state_->deadline < std::chrono::nanoseconds::max() - paused) state_->deadline += paused;
  state_->wall_start += wall_time() - wall_paused_at_;
}

bool search_budget_exhausted() {
  SearchBudgetScope::State* state = current_budget;
  if (state == nullptr) return false;
  if (state->stopped) return true;
  if (state->until_check > 0) {
    --state->until_check;
    return false;
  }
  state->until_check = kStepsPerCheck;
  if (state->limit == kUnlimited) return false;
  const std::chrono::nanoseconds wall = wall_time() - state->wall_start;
  if (!state->started) {
    // With a 100 ms limit, a check at 0.4 ms returns here, and one at 1.2 ms sets the deadline 100
    // ms of processor time ahead.
    if (wall < std::min(state->limit, SearchBudgetScope::kStartWithin)) return false;
    settle_start(*state);
  } else if (wall < state->limit) {
    return false;  // the processor time cannot be past the budget either
  }
  if (thread_time() < state->deadline) return false;
  state->stopped = true;
  return true;
}

Result<void> search_budget_spend(std::uint32_t steps) {
  SearchBudgetScope::State* state = current_budget;
  if (state == nullptr) return {};
  if (!state->stopped) {
    if (state->until_check > steps) {
      state->until_check -= steps;
      return {};
    }
    // Zero makes the call below read the clock instead of counting down. With 10 steps left,
    // spending 300 causes one check, and the excess is not carried over.
    state->until_check = 0;
    if (!search_budget_exhausted()) return {};
  }
  // The start has been read by now, since stopped is only set after settle_start.
  const auto spent =
      std::chrono::duration_cast<std::chrono::milliseconds>(thread_time() - state->start);
  return std::unexpected(Error(SearchRequestError(
      SearchRequestError::BudgetExceeded{static_cast<std::uint64_t>(spent.count())})));
}

}  // namespace vimo::engine
