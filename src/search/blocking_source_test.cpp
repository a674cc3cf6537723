/*
 * Runs a small source through the public `search` call, with the blocking part on the pool and the
 * result handed to the test thread by a future. One query succeeds and one throws, covering both
 * ways an answer comes back.
 */
#include "src/search/blocking_source.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <stdexcept>

namespace vimo::search {
namespace {

// Answers one hit, or throws when the query says so.
class Sample : public BlockingSearchSource {
 public:
  using BlockingSearchSource::BlockingSearchSource;
  QuerySource get_type() const override { return {"local", "sample", "Sample"}; }

 protected:
  SourceResult<QueryResponse> search_blocking(const SearchQuery& query,
                                              std::stop_token) const override {
    // A query without the "query" key makes `at` throw too, and that also ends as an internal
    // error.
    if (query.query_strings.at("query") == "throw") throw std::runtime_error("broken index");
    return QueryResponse{get_type(), {}, 7};
  }
};

SourceResult<QueryResponse> run(runtime::Runtime& rt, const SearchSource& source,
                                std::string text) {
  // Blocks until the search ends, which keeps the `source` reference valid throughout. Calling
  // this on the runtime's only worker would deadlock.
  return runtime::asio::co_spawn(rt.executor(),
                                 source.search(SearchQuery{0, 10, {{"query", std::move(text)}}}),
                                 runtime::asio::use_future)
      .get();
}

TEST(BlockingSearchSource, AnswersFromTheBlockingPoolAndTurnsExceptionsIntoErrors) {
  runtime::Runtime rt(1, 1);
  // Shared ownership lets `search` lock a handle to the source for the closure it sends to the
  // pool.
  auto source = std::make_shared<Sample>(rt);
  SourceResult<QueryResponse> found = run(rt, *source, "x");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->total_hits, 7u);

  SourceResult<QueryResponse> failed = run(rt, *source, "throw");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().to_string(), "an internal error occurred: 'broken index'");
}

}  // namespace
}  // namespace vimo::search
