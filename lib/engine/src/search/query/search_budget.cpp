#include "lib/engine/src/search/query/search_budget.h"

#include <time.h>

#include <limits>

namespace vimo::engine {
namespace {

// The calling thread's processor time.
std::chrono::nanoseconds thread_time() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// Steps between two readings of the clock.
constexpr std::uint32_t kStepsPerCheck = 256;

thread_local SearchBudgetScope::State* current_budget = nullptr;

}  // namespace

SearchBudgetScope::SearchBudgetScope(const SearchBudget& budget) : outer_(current_budget) {
  state_.start = thread_time();
  state_.deadline = budget.time
                        ? state_.start + *budget.time
                        : std::chrono::nanoseconds(std::numeric_limits<std::int64_t>::max());
  current_budget = &state_;
}

SearchBudgetScope::~SearchBudgetScope() { current_budget = outer_; }

SearchBudgetPause::SearchBudgetPause() : state_(current_budget) {
  if (state_ != nullptr) paused_at_ = thread_time();
}

SearchBudgetPause::~SearchBudgetPause() {
  if (state_ == nullptr) return;
  const std::chrono::nanoseconds paused = thread_time() - paused_at_;
  // The start moves too, so that a later BudgetExceeded reports the search's own time.
  state_->start += paused;
  if (state_->deadline < std::chrono::nanoseconds::max() - paused) state_->deadline += paused;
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
    state->until_check = 0;
    if (!search_budget_exhausted()) return {};
  }
  const auto spent =
      std::chrono::duration_cast<std::chrono::milliseconds>(thread_time() - state->start);
  return std::unexpected(Error(SearchRequestError(
      SearchRequestError::BudgetExceeded{static_cast<std::uint64_t>(spent.count())})));
}

}  // namespace vimo::engine
