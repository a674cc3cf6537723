// Fake query sources for the search tests: answer at once, after a delay, or fail.
#pragma once

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <chrono>
#include <future>
#include <memory>

#include "src/search/query_source.h"

namespace vimo::search::testing {

inline common::Document doc(std::string id, std::optional<std::string> title = std::nullopt) {
  common::Document d;
  d.id = std::move(id);
  d.title = std::move(title);
  return d;
}

class FakeSource : public SearchSource {
 public:
  FakeSource(QuerySource descriptor, std::vector<std::pair<common::Document, double>> hits,
             std::uint64_t total = 0)
      : descriptor_(std::move(descriptor)), hits_(std::move(hits)), total_(total) {}

  FakeSource& fail_with(QuerySourceError error) {
    error_ = std::move(error);
    return *this;
  }
  // Answers only after `delay`; records whether the wait was cancelled.
  FakeSource& answer_after(std::chrono::milliseconds delay) {
    delay_ = delay;
    return *this;
  }
  // The promise hands out its future once, so a second call throws std::future_error; take the
  // future once and keep it.
  std::future<bool> cancelled() { return cancelled_.get_future(); }
  std::vector<SearchQuery> queries() const { return *queries_; }

  QuerySource get_type() const override { return descriptor_; }

  runtime::Task<SourceResult<QueryResponse>> search(SearchQuery query) const override {
    // Recorded before the wait and the failure check, so queries() also lists searches that were
    // cancelled or failed.
    queries_->push_back(query);
    if (delay_.count() > 0) {
      boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, delay_);
      try {
        co_await timer.async_wait(boost::asio::use_awaitable);
        // A promise accepts one value, so a source with a delay can serve a single search; a
        // second one would throw here.
        cancelled_.set_value(false);
      } catch (const boost::system::system_error&) {
        cancelled_.set_value(true);
        // Passed on so that the caller sees the aborted wait as a cancellation and not as an
        // answer.
        throw;
      }
    }
    if (error_) co_return std::unexpected(*error_);
    // A total of 0 stands for "not given": with three hits and no total, the response reports 3.
    co_return QueryResponse{descriptor_, hits_, total_ ? total_ : hits_.size()};
  }

 private:
  QuerySource descriptor_;
  std::vector<std::pair<common::Document, double>> hits_;
  std::uint64_t total_;
  std::optional<QuerySourceError> error_;
  std::chrono::milliseconds delay_{0};
  // Mutable because search() is const and still has to set the value.
  mutable std::promise<bool> cancelled_;
  // Held through a pointer so that the const search() can append to the list.
  std::shared_ptr<std::vector<SearchQuery>> queries_ = std::make_shared<std::vector<SearchQuery>>();
};

}  // namespace vimo::search::testing
