/*
 * Tests the federated search at three levels: merge_hits and title_score as plain functions,
 * query_vimo_fusion from end to end, and the JSON form of the reply. The end-to-end tests use
 * FusionTest, which registers fake sources, runs one call on a real runtime and blocks until the
 * reply is there. RecordingServers notes which servers the search wanted logged out or marked
 * offline. Sources must be added and tuned before run(), since the searches start inside it.
 */
#include "src/search/fusion.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>

#include <boost/asio/use_future.hpp>

#include "lib/json/writer.h"
#include "src/search/fake_sources_test.h"
#include "src/search/registry.h"
#include "src/search/rescore.h"
#include "src/search/server_failures.h"
#include "src/settings/memory_kv_store.h"
#include "src/settings/search_settings.h"
#include "tests/support/result_matchers.h"

namespace vimo::search {
namespace {

using testing::doc;
using ::testing::DoubleNear;
using ::testing::ElementsAre;
using testing::FakeSource;
using ::testing::UnorderedElementsAre;
using Hits = std::vector<std::pair<common::Document, double>>;

// The type "local" makes a source subject to the local weight; the second value is the id that
// `querysource` selects.
const QuerySource kApps{"local", "Applications", "host"};
const QuerySource kFiles{"local", "File Search", "host"};
const QuerySource kServer{"vimo-servers", "srv", "Server"};
const QuerySource kCalc{"local", "Calculator", "host"};

QueryHit hit(const QuerySource& source, std::string id, double score,
             std::optional<std::string> title = std::nullopt) {
  return QueryHit{source, score, doc(std::move(id), std::move(title))};
}

std::vector<std::string> ids(const std::vector<QueryHit>& hits) {
  std::vector<std::string> out;
  for (const auto& h : hits) out.push_back(h.document.id);
  return out;
}

std::vector<double> scores(const std::vector<QueryHit>& hits) {
  std::vector<double> out;
  for (const auto& h : hits) out.push_back(h.score);
  return out;
}

TEST(MergeHits, OneSourceKeepsItsSortedWeightedScores) {
  HitGroups groups{{kApps, {hit(kApps, "a", 1), hit(kApps, "b", 3), hit(kApps, "c", 2)}}};
  std::vector<QueryHit> merged = merge_hits(groups, 10, 1.0, "q");
  // One source is not rescored, so its own scores decide: 3, 2, 1.
  EXPECT_THAT(ids(merged), ElementsAre("b", "c", "a"));
  EXPECT_THAT(scores(merged), ElementsAre(3, 2, 1));
  EXPECT_THAT(scores(merge_hits(groups, 10, 0.5, "q")), ElementsAre(1.5, 1, 0.5));
  // A server's scores are not weighted.
  HitGroups server{{kServer, {hit(kServer, "s", 4)}}};
  EXPECT_THAT(scores(merge_hits(server, 10, 0.5, "q")), ElementsAre(4));
  // Equal scores keep their received order; the list is cut to `size`.
  HitGroups ties{{kApps, {hit(kApps, "x", 1), hit(kApps, "y", 1), hit(kApps, "z", 1)}}};
  // The quota is 2 / 1 = 2, so "x" and "y" are taken and "z" finds no free place.
  EXPECT_THAT(ids(merge_hits(ties, 2, 1.0, "q")), ElementsAre("x", "y"));
  // The quota does not drop below 2, so two hits are taken even for size 0 and the final cut
  // removes them.
  EXPECT_TRUE(merge_hits(ties, 0, 1.0, "q").empty());
  EXPECT_TRUE(merge_hits({}, 10, 1.0, "q").empty());
}

TEST(MergeHits, QuotaThenBestLeftoversFillTheRest) {
  // size 6, three sources: quota 2; 2 + 1 + 1 taken; the two best leftovers of the first fill.
  HitGroups groups;
  for (int i = 0; i < 10; ++i) groups[kApps].push_back(hit(kApps, "a" + std::to_string(i), 10 - i));
  groups[kFiles].push_back(hit(kFiles, "f", 1));
  groups[kServer].push_back(hit(kServer, "s", 1));
  // Several sources are rescored by title, which can change the order, so these checks compare
  // which hits are present and not their sequence.
  EXPECT_THAT(ids(merge_hits(groups, 6, 1.0, "")),
              UnorderedElementsAre("a0", "a1", "a2", "a3", "f", "s"));

  // Leftovers 0.9, 0.5 (apps) and 0.8 (files), two places: 0.9 and 0.8 move.
  HitGroups two{
      {kApps,
       {hit(kApps, "a1", 0.99), hit(kApps, "a2", 0.98), hit(kApps, "a3", 0.9),
        hit(kApps, "a4", 0.5)}},
      {kFiles, {hit(kFiles, "f1", 0.97), hit(kFiles, "f2", 0.96), hit(kFiles, "f3", 0.8)}},
      {kServer, {hit(kServer, "s1", 0.1), hit(kServer, "s2", 0.1)}}};
  EXPECT_THAT(ids(merge_hits(two, 8, 1.0, "")),
              UnorderedElementsAre("a1", "a2", "a3", "f1", "f2", "f3", "s1", "s2"));
  // A local weight of 0.5 makes the server's leftover (0.6) beat the local ones.
  HitGroups weighted{
      {kApps, {hit(kApps, "a1", 1), hit(kApps, "a2", 1), hit(kApps, "a3", 0.9)}},
      {kServer, {hit(kServer, "s1", 1), hit(kServer, "s2", 1), hit(kServer, "s3", 0.6)}}};
  // The quota is 5 / 2 = 2, which takes four hits and leaves one place. "a3" competes with 0.9 *
  // 0.5 = 0.45 and loses to 0.6.
  EXPECT_THAT(ids(merge_hits(weighted, 5, 0.5, "")),
              UnorderedElementsAre("a1", "a2", "s1", "s2", "s3"));
}

TEST(MergeHits, SeveralSourcesAreRescoredByTitleButTheCalculatorIsNot) {
  HitGroups groups{{kCalc, {hit(kCalc, "Calculator", 2000)}},
                   {kApps, {hit(kApps, "exact", 5, "Firefox"), hit(kApps, "none", 9)}}};
  std::vector<QueryHit> merged = merge_hits(groups, 10, 1.0, "Firefox");
  // By raw score "none" (9) would come before "exact" (5); the title match reverses them.
  EXPECT_THAT(ids(merged), ElementsAre("Calculator", "exact", "none"));
  EXPECT_THAT(scores(merged)[0], 2000);
  EXPECT_THAT(scores(merged)[1], 1.0);
  // A hit without a title has nothing to match the query, so its 9 falls to about 0.
  EXPECT_THAT(scores(merged)[2], DoubleNear(0.0, 1e-9));
}

TEST(TitleScore, Parts) {
  // Equal texts give exactly 1.0, although the parts used below would add up to 0.4 + 0.7 + 0.3 =
  // 1.4.
  EXPECT_EQ(title_score("Firefox", "Firefox"), 1.0);
  // Lower-case containment 0.2, edit 0.7 * (1 - 2/4), overlap 0.3 * 2/4.
  EXPECT_THAT(title_score("ab", "xAbz"), DoubleNear(0.7, 1e-6));
  // Characters, not bytes: one edit between "ü" and "üx" over two characters.
  EXPECT_THAT(title_score("ü", "Üx"), DoubleNear(0.2 + 0.7 * (1 - 1.0 / 2) + 0.15, 1e-6));
  // The same edit weighs the same in Chinese as in ASCII.
  EXPECT_EQ(title_score("微信", "微信读书"), title_score("ab", "abcd"));
  // Containment in the same case counts 0.4, against 0.2 when it holds only in lower case.
  EXPECT_THAT(title_score("微信", "微信读书"), DoubleNear(0.4 + 0.7 * 0.5 + 0.3 * 0.5, 1e-6));
  // An empty query is contained in every title; the overlap part is 0.
  EXPECT_THAT(title_score("", "abcd"), DoubleNear(0.4, 1e-6));
  EXPECT_THAT(title_score("", ""), DoubleNear(0.4, 1e-6));
  // No character is shared: three edits over three characters leave the edit part at 0.
  EXPECT_THAT(title_score("xyz", "abc"), DoubleNear(0.0, 1e-6));
}

// Stands in for the real handler and lists the calls as "logout <id>" or "offline <id>". The list
// is filled on the runtime's threads and read by the test after run() has returned, so it needs no
// lock.
class RecordingServers : public ServerFailureHandler {
 public:
  runtime::Task<std::expected<void, std::string>> logout_server(std::string id) override {
    calls.push_back("logout " + id);
    // The call is recorded before the failure, so an attempt that fails is listed too.
    if (fail_logout) co_return std::unexpected(std::string("store gone"));
    co_return std::expected<void, std::string>();
  }
  runtime::Task<void> mark_server_as_offline(std::string id) override {
    calls.push_back("offline " + id);
    co_return;
  }
  std::vector<std::string> calls;
  bool fail_logout = false;
};

class FusionTest : public ::testing::Test {
 protected:
  // Starts the search on the runtime and blocks for the result. The services refer to members of
  // the fixture, which stay alive because get() waits for the call to end.
  std::expected<MultiSourceQueryResponse, std::string> run(
      std::map<std::string, std::string> strings, std::uint64_t size = 10,
      std::uint64_t timeout_ms = 5000) {
    SearchQuery query{0, size, std::move(strings)};
    FusionServices services{registry_, servers_, stores_};
    return runtime::asio::co_spawn(
               runtime_.executor(),
               query_vimo_fusion(services, runtime_.executor(), query, timeout_ms),
               runtime::asio::use_future)
        .get();
  }
  // The registry and the test share the fake, so a test can still give it a delay or an error
  // after registering it.
  std::shared_ptr<FakeSource> add(QuerySource source, Hits hits) {
    auto fake = std::make_shared<FakeSource>(std::move(source), std::move(hits));
    registry_.register_source(fake);
    return fake;
  }

  runtime::Runtime runtime_{2, 1};
  SearchSourceRegistry registry_;
  RecordingServers servers_;
  settings::MemoryKvStores stores_;
};

TEST_F(FusionTest, SlowSourcesAreCancelledAndFailuresRecorded) {
  add(kApps, {{doc("a", "alpha"), 1.0}});
  auto slow = add(kFiles, {{doc("late"), 1.0}});
  // Far beyond the 300 ms limit used below, so the deadline decides and not the source.
  slow->answer_after(std::chrono::seconds(30));
  // Taken before the search so that the result can be awaited after the reply has come back.
  std::future<bool> cancelled = slow->cancelled();
  add(QuerySource{"vimo-servers", "s401", "A"}, {})
      ->fail_with(QuerySourceError::http_request(401, {"request failed", "bad token"}));
  add(QuerySource{"vimo-servers", "s503", "B"}, {})
      ->fail_with(QuerySourceError::http_request(503, {"request failed"}));
  add(QuerySource{"local", "broken", "C"}, {})->fail_with(QuerySourceError::internal("boom"));

  auto reply = run({{"query", "alpha"}}, 10, 300);
  ASSERT_TRUE(reply.has_value());
  EXPECT_THAT(ids(reply->hits), ElementsAre("a"));
  // The cancelled source adds neither its hit nor its total, and it does not appear among the
  // failures.
  EXPECT_EQ(reply->total_hits, 1u);
  ASSERT_EQ(reply->failed.size(), 3u);
  std::map<std::string, FailedRequest> failed;
  // Looked up by id because the order in which the failures arrive is not fixed.
  for (const auto& f : reply->failed) failed[f.source.id] = f;
  EXPECT_EQ(failed["s401"].status, 401);
  EXPECT_EQ(failed["s401"].error,
            "'HTTP request error', caused by: ['request failed' 'bad token']");
  EXPECT_EQ(failed["s503"].status, 503);
  // An internal error carries no HTTP status, so it is recorded as 0 and no server call follows.
  EXPECT_EQ(failed["broken"].status, 0);
  EXPECT_EQ(failed["broken"].error, "'an internal error occurred: 'boom''");
  EXPECT_FALSE(failed["broken"].reason.has_value());
  EXPECT_THAT(servers_.calls, UnorderedElementsAre("logout s401", "offline s503"));
  // The late source was cancelled, not left running.
  ASSERT_EQ(cancelled.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_TRUE(cancelled.get());
}

TEST_F(FusionTest, FailedSignOutIsLoggedAndTheSearchGoesOn) {
  servers_.fail_logout = true;
  add(QuerySource{"vimo-servers", "s", "S"}, {})
      ->fail_with(QuerySourceError::http_request(401, {}));
  add(kApps, {{doc("a"), 1.0}});
  auto reply = run({{"query", "x"}});
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->failed.size(), 1u);
  EXPECT_THAT(ids(reply->hits), ElementsAre("a"));
}

TEST_F(FusionTest, EverySourceFailedStillReportsTheFailures) {
  add(kServer, {})->fail_with(QuerySourceError::http_request(200, {"x"}));
  // No hits means no group, so the reply takes the early return that keeps the failures.
  add(kApps, {});  // answers, but with no hits
  auto reply = run({{"query", "x"}});
  ASSERT_TRUE(reply.has_value());
  EXPECT_TRUE(reply->hits.empty());
  EXPECT_EQ(reply->total_hits, 0u);
  ASSERT_EQ(reply->failed.size(), 1u);
  EXPECT_EQ(reply->failed[0].status, 200);
  EXPECT_TRUE(servers_.calls.empty());  // 200 changes nothing
}

TEST_F(FusionTest, OneNamedSourceAnswersUnmergedAndUncut) {
  add(kApps, {{doc("x"), 9}});
  auto files = add(kFiles, {{doc("b", "b"), 1.0}, {doc("c"), 5.0}, {doc("d"), 2.0}});
  // Set to show that it is not applied: the scores below stay 1, 5 and 2, where weighting would
  // halve them.
  ASSERT_THAT(settings::set_local_query_source_weight(stores_, 0.5), vimo::testing::IsOk());
  auto reply = run({{"querysource", "File Search"}, {"query", "b"}}, 2);
  ASSERT_TRUE(reply.has_value());
  // Three hits in the source's own order, although the size is 2 and "c" has the highest score.
  EXPECT_THAT(ids(reply->hits), ElementsAre("b", "c", "d"));
  EXPECT_THAT(scores(reply->hits), ElementsAre(1.0, 5.0, 2.0));
  EXPECT_EQ(reply->hits[0].source, kFiles);
  // Every query string goes to the source unchanged.
  ASSERT_EQ(files->queries().size(), 1u);
  EXPECT_EQ(files->queries()[0].query_strings.at("querysource"), "File Search");

  // `datasource` is accepted because `querysource` is present; an id that matches no source then
  // gives an empty reply.
  reply = run({{"querysource", "nothing"}, {"datasource", "d"}});
  ASSERT_TRUE(reply.has_value());
  EXPECT_TRUE(reply->hits.empty());
  EXPECT_TRUE(reply->failed.empty());

  add(kServer, {})->fail_with(QuerySourceError::decode("expected value at line 1 column 1"));
  reply = run({{"querysource", "srv"}});
  ASSERT_TRUE(reply.has_value());
  ASSERT_EQ(reply->failed.size(), 1u);
  EXPECT_EQ(reply->failed[0].error,
            "'failed to decode query response', caused by: ['expected value at line 1 column 1']");
}

TEST_F(FusionTest, DatasourceNeedsQuerysource) {
  auto apps = add(kApps, {{doc("x"), 9}});
  auto reply = run({{"datasource", "d"}});
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error(), "[querysource] has to be provided if [datasource] is set");
  // The call was refused before the source was asked.
  EXPECT_TRUE(apps->queries().empty());
}

TEST_F(FusionTest, StoredLocalWeightAppliesAndItsDefaultIsWritten) {
  add(kApps, {{doc("a"), 4.0}});
  auto reply = run({{"query", "a"}});
  ASSERT_TRUE(reply.has_value());
  // With a single source there is no rescoring by title, so the scores show the weight directly: 4
  // * 1.0 here and 4 * 0.5 = 2 below.
  EXPECT_THAT(scores(reply->hits), ElementsAre(4.0));
  EXPECT_THAT(settings::read_local_query_source_weight(stores_), vimo::testing::IsOkAndHolds(1.0));
  ASSERT_THAT(settings::set_local_query_source_weight(stores_, 0.5), vimo::testing::IsOk());
  reply = run({{"query", "a"}});
  EXPECT_THAT(scores(reply->hits), ElementsAre(2.0));
}

TEST_F(FusionTest, NoSourcesNoLimitEmptyReply) {
  // With nothing registered no search is pending, so the call returns at once despite the
  // unlimited wait.
  auto reply = run({}, 10, std::numeric_limits<std::uint64_t>::max());
  ASSERT_TRUE(reply.has_value());
  EXPECT_TRUE(reply->hits.empty());
  add(kApps, {{doc("a"), 4.0}});
  // The largest limit must not overflow into a deadline in the past, which would cut this source
  // off.
  reply = run({}, 10, std::numeric_limits<std::uint64_t>::max());
  EXPECT_THAT(ids(reply->hits), ElementsAre("a"));
}

TEST(FusionJson, ReplyForm) {
  MultiSourceQueryResponse reply;
  reply.failed.push_back(FailedRequest{kServer, 503, "'e'", std::nullopt});
  reply.hits.push_back(hit(kApps, "a", 0.5));
  // Covers a hit without a source and a whole-number score, which are written as null and 1.0.
  reply.hits.push_back(QueryHit{std::nullopt, 1, doc("b")});
  reply.total_hits = 7;
  std::string text = json::to_compact(to_value(reply));
  // Start, middle and end are checked separately, which leaves out most of the document's own
  // fields.
  EXPECT_THAT(
      text, ::testing::StartsWith(
                R"({"failed":[{"source":{"type":"vimo-servers","id":"srv","name":"Server"},)"
                R"("status":503,"error":"'e'","reason":null}],"hits":[{"source":{"type":)"
                R"("local","id":"Applications","name":"host"},"score":0.5,"document":{"id":"a",)"));
  EXPECT_THAT(text, ::testing::HasSubstr(R"({"source":null,"score":1.0,"document":{"id":"b",)"));
  EXPECT_THAT(text, ::testing::EndsWith(R"("last_updated_by":null}}],"total_hits":7})"));
}

}  // namespace
}  // namespace vimo::search
