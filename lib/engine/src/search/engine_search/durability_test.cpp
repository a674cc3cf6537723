// All-or-nothing creation, flushes that fail, and recovery after a crash: through the
// engine's own entry points, on the in-memory file system with planned faults and on the
// real disk with a child process killed in the middle of a bulk load.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/engine/src/kvstore/fault_file_system.h"
#include "lib/engine/src/kvstore/mem_file_system.h"
#include "lib/engine/src/search/engine_search/engine.h"
#include "tests/support/result_matchers.h"
#include "tests/support/temp_dir.h"

namespace vimo::engine {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::vimo::testing::IsErrorWithText;
using ::vimo::testing::IsOk;

Schema schema() {
  Schema s;
  EXPECT_TRUE(s.add_property("title", PropertyBuilder(FieldType::Text, true, true).build()));
  EXPECT_TRUE(s.add_property("body", PropertyBuilder(FieldType::Text, true, true).build()));
  EXPECT_TRUE(s.add_property("year", PropertyBuilder(FieldType::Integer, true, true).build()));
  EXPECT_TRUE(s.add_property("live", PropertyBuilder(FieldType::Boolean, true, true).build()));
  return s;
}

// A flush threshold so small that the writer flushes the field indexes every few
// documents, and merges their segments every few flushes.
constexpr std::size_t kTinyFlushThreshold = 2048;

// The tests that fail the nth write or sync flush the fields one after the other
// (`flush_threads` 1), so that the nth lands on the same operation in every run; the
// killed loads on the real disk and the test of a fault in one field's merge flush them side
// by side, as the engine does by default.
std::unique_ptr<Engine> open_engine(const std::filesystem::path& root, FileSystem& fs,
                                    KVStoreOptions options = {},
                                    std::size_t flush_threshold = kDefaultFlushThreshold,
                                    std::size_t flush_threads = 1) {
  auto store = DiskStore::create(root, fs, options);
  if (!store) {
    ADD_FAILURE() << store.error().to_string();
    return nullptr;
  }
  (*store)->set_flush_threshold(flush_threshold);
  (*store)->set_flush_threads(flush_threads);
  auto engine = EngineBuilder()
                    .set_schema(schema())
                    .set_document_store(std::shared_ptr<DiskStore>(std::move(*store)))
                    .build();
  if (!engine) {
    ADD_FAILURE() << engine.error().to_string();
    return nullptr;
  }
  return std::move(*engine);
}

IndexDocument doc(int n) {
  IndexDocument d;
  d.key = "k" + std::to_string(n);
  d.fields["title"] = FieldValue::text("common title" + std::to_string(n));
  d.fields["body"] = FieldValue::text("body words");
  d.fields["year"] = FieldValue::integer(1000 + n);
  d.fields["live"] = FieldValue::boolean(n % 2 == 0);
  return d;
}

// Keys of every hit and the total, for one query.
struct Found {
  std::set<std::string> keys;
  std::uint64_t total = 0;
};

Found search(Engine& engine, const std::string& query) {
  auto result = engine_search(engine, R"({"size": 100000, "query": )" + query + "}", "durability");
  EXPECT_THAT(result, IsOk()) << query;
  Found found;
  if (!result) return found;
  found.total = result->total_hits;
  if (result->hits)
    for (const auto& d : *result->hits) found.keys.insert(d.key.value_or("?"));
  return found;
}

// Every kind of index and match_all find exactly `keys`, each once.
void expect_searchable(Engine& engine, const std::set<std::string>& keys) {
  for (const char* query :
       {R"({"match_all": {}})", R"({"term": {"title": "common"}})",
        R"({"match": {"body": "words"}})",
        R"({"range": {"field": "year", "gte": 0, "lte": 100000}})",
        R"({"bool": {"should": [{"term": {"live": true}}, {"term": {"live": false}}]}})"}) {
    const Found found = search(engine, query);
    EXPECT_EQ(found.keys, keys) << query;
    EXPECT_EQ(found.total, keys.size()) << query;
  }
}

TEST(Durability, FailedCreateLeavesNothingBehind) {
  MemFileSystem mem;
  auto engine = open_engine("/index", mem);
  ASSERT_NE(engine, nullptr);
  ASSERT_THAT(engine->create(doc(0)), IsOk());

  // A value of the wrong type in a later field: the key stays free, nothing is indexed.
  IndexDocument bad = doc(1);
  bad.fields["year"] = FieldValue::text("not a number");
  EXPECT_THAT(engine->create(bad), IsErrorWithText(HasSubstr("[not a number]")));
  ASSERT_THAT(engine->flush(), IsOk());
  expect_searchable(*engine, {"k0"});
  auto retried = engine->create(doc(1));
  ASSERT_THAT(retried, IsOk());
  EXPECT_EQ(*retried, 1u);

  // A store write that fails: the same, and nothing of it comes back after a reopen.
  FaultFileSystem faults(mem);
  engine.reset();
  engine = open_engine("/index", faults);
  ASSERT_NE(engine, nullptr);
  faults.fail_write(3);  // the log, id_to_key's record, then its key entry
  EXPECT_FALSE(engine->create(doc(2)));
  faults.heal();
  ASSERT_THAT(engine->flush(), IsOk());
  expect_searchable(*engine, {"k0", "k1"});
  engine.reset();
  engine = open_engine("/index", mem);
  ASSERT_NE(engine, nullptr);
  expect_searchable(*engine, {"k0", "k1"});
  ASSERT_THAT(engine->create(doc(2)), IsOk());
  ASSERT_THAT(engine->flush(), IsOk());
  expect_searchable(*engine, {"k0", "k1", "k2"});
}

TEST(Durability, UnflushedDocumentsAreInvisibleUntilTheFlush) {
  MemFileSystem mem;
  auto engine = open_engine("/index", mem);
  ASSERT_NE(engine, nullptr);
  ASSERT_THAT(engine->create(doc(0)), IsOk());
  ASSERT_THAT(engine->flush(), IsOk());
  ASSERT_THAT(engine->create(doc(1)), IsOk());
  // match_all and must_not alone walk the documents of the flushed snapshot.
  expect_searchable(*engine, {"k0"});
  EXPECT_EQ(search(*engine, R"({"bool": {"must_not": [{"term": {"title": "nothing"}}]}})").keys,
            std::set<std::string>{"k0"});
  ASSERT_THAT(engine->flush(), IsOk());
  expect_searchable(*engine, {"k0", "k1"});
}

TEST(Durability, FailedFlushLeavesTheReadableStateAsItWas) {
  MemFileSystem mem;
  FaultFileSystem faults(mem);
  auto engine = open_engine("/index", faults);
  ASSERT_NE(engine, nullptr);
  ASSERT_THAT(engine->create(doc(0)), IsOk());
  ASSERT_THAT(engine->flush(), IsOk());
  ASSERT_THAT(engine->create(doc(1)), IsOk());

  // Fail the flush at every point in turn: searches keep answering from the last good
  // state, and a later flush publishes everything.
  for (std::uint64_t nth = 1;; ++nth) {
    faults.fail_write(nth);
    auto flushed = engine->flush();
    faults.heal();
    if (flushed) break;
    expect_searchable(*engine, {"k0"});
  }
  expect_searchable(*engine, {"k0", "k1"});
  engine.reset();
  engine = open_engine("/index", mem);
  ASSERT_NE(engine, nullptr);
  expect_searchable(*engine, {"k0", "k1"});
}

// The bulk load of the crash tests: creates documents from `first`, flushing after every
// `flush_every`, and reports each acknowledged number through `ack` until it returns false.
template <class Ack>
void bulk_load(Engine& engine, int first, int count, int flush_every, Ack ack) {
  for (int n = first; n < first + count; ++n) {
    if (!engine.create(doc(n))) return;
    if (!ack(n)) return;
    if ((n + 1) % flush_every == 0 && !engine.flush()) return;
  }
}

// What a reopened index must hold: every acknowledged document, at most the one in flight
// besides, and it takes new writes.
void check_recovered(Engine& engine, const std::set<std::string>& acked, int in_flight) {
  std::set<std::string> found = search(engine, R"({"match_all": {}})").keys;
  std::set<std::string> expected = acked;
  const std::string maybe = "k" + std::to_string(in_flight);
  if (found.contains(maybe)) expected.insert(maybe);
  expect_searchable(engine, expected);
  if (::testing::Test::HasFailure()) return;
  auto created = engine.create(doc(900));
  ASSERT_THAT(created, IsOk());
  ASSERT_THAT(engine.flush(), IsOk());
  expected.insert("k900");
  expect_searchable(engine, expected);
}

// Every document sits in exactly one published segment of each text field (a document
// written twice would still be found once, but would skew the field's statistics).
void expect_text_fields_count(MemFileSystem& mem, std::size_t documents) {
  int fields = 0;
  for (int id = 0; id < 8; ++id) {
    const std::string dir = "/index/" + std::to_string(id) + "/";
    const auto meta = mem.contents(dir + "meta.json");
    if (!meta) continue;
    ++fields;
    std::uint64_t counted = 0;
    const std::regex number("\\d+");
    const std::string list = meta->substr(meta->find('['));
    for (std::sregex_iterator it(list.begin(), list.end(), number), end; it != end; ++it) {
      const auto statistics = mem.contents(dir + it->str() + ".statistics");
      ASSERT_TRUE(statistics) << dir << it->str();
      std::smatch count;
      ASSERT_TRUE(std::regex_search(*statistics, count, std::regex("total_doc_count\":(\\d+)")));
      counted += std::stoull(count[1]);
    }
    EXPECT_EQ(counted, documents) << dir;
  }
  EXPECT_EQ(fields, 2);
}

// A flush that fails part-way leaves its flush-begin record in the log between creations:
// recovery writes each logged document again into exactly the indexes that lack it, those
// created before the record as well as those created after it.
TEST(Durability, RecoveryAfterAFlushCutShortBetweenCreations) {
  for (std::uint64_t nth = 1;; ++nth) {
    SCOPED_TRACE("write " + std::to_string(nth));
    MemFileSystem mem;
    FaultFileSystem faults(mem);
    auto engine = open_engine("/index", faults);
    ASSERT_NE(engine, nullptr);
    ASSERT_THAT(engine->create(doc(0)), IsOk());
    ASSERT_THAT(engine->create(doc(1)), IsOk());
    faults.fail_write(nth);
    const bool flushed = engine->flush().has_value();
    faults.heal();
    ASSERT_THAT(engine->create(doc(2)), IsOk());
    engine.reset();  // a crash: nothing flushed after the failure
    auto reopened = open_engine("/index", mem);
    ASSERT_NE(reopened, nullptr);
    expect_searchable(*reopened, {"k0", "k1", "k2"});
    expect_text_fields_count(mem, 3);
    if (HasFailure() || flushed) break;
  }
}

// A power cut at every write and every sync of a bulk load with flushes in between.
// Stores that skip the sync per put (a bulk load) are made durable by the flush: a power cut
// afterwards keeps every flushed document whole (source, key and postings), and later
// creations do not reuse the ids of documents the flushed segments hold.
TEST(Durability, FlushMakesAnUnsyncedLoadDurable) {
  MemFileSystem mem;
  auto engine = open_engine("/index", mem, KVStoreOptions{.sync_writes = false});
  ASSERT_NE(engine, nullptr);
  for (int n = 0; n < 5; ++n) ASSERT_THAT(engine->create(doc(n)), IsOk());
  ASSERT_THAT(engine->flush(), IsOk());
  ASSERT_THAT(engine->create(doc(5)), IsOk());  // never flushed: a power cut may take it
  engine.reset();
  mem.drop_unsynced_data();

  auto reopened = open_engine("/index", mem);
  ASSERT_NE(reopened, nullptr);
  expect_searchable(*reopened, {"k0", "k1", "k2", "k3", "k4"});
  ASSERT_THAT(reopened->create(doc(9)), IsOk());
  ASSERT_THAT(reopened->flush(), IsOk());
  expect_searchable(*reopened, {"k0", "k1", "k2", "k3", "k4", "k9"});
}

// A sync that fails inside such a flush fails the flush; whatever a power cut then leaves,
// the reopened index serves every document that had a source before the flush, whole.
TEST(Durability, FailedSyncInTheFlushOfAnUnsyncedLoad) {
  for (std::uint64_t nth = 1;; ++nth) {
    SCOPED_TRACE("sync " + std::to_string(nth));
    MemFileSystem mem;
    FaultFileSystem faults(mem);
    auto engine = open_engine("/index", faults, KVStoreOptions{.sync_writes = false});
    ASSERT_NE(engine, nullptr);
    for (int n = 0; n < 3; ++n) ASSERT_THAT(engine->create(doc(n)), IsOk());
    faults.fail_sync(nth);
    const bool flushed = engine->flush().has_value();
    engine.reset();
    mem.drop_unsynced_data();
    faults.heal();
    auto reopened = open_engine("/index", mem);
    ASSERT_NE(reopened, nullptr);
    const std::set<std::string> found = search(*reopened, R"({"match_all": {}})").keys;
    if (flushed) {
      EXPECT_EQ(found, (std::set<std::string>{"k0", "k1", "k2"}));
    }
    expect_searchable(*reopened, found);  // every index agrees, and every source reads
    if (HasFailure() || flushed) break;
  }
}

TEST(Durability, PowerCutAtEveryWriteKeepsAcknowledgedDocuments) {
  for (int fail_syncs = 0; fail_syncs < 2; ++fail_syncs) {
    for (std::uint64_t nth = 1;; ++nth) {
      SCOPED_TRACE((fail_syncs ? "sync " : "write ") + std::to_string(nth));
      MemFileSystem mem;
      FaultFileSystem faults(mem);
      auto engine = open_engine("/index", faults);
      ASSERT_NE(engine, nullptr);
      if (fail_syncs)
        faults.fail_sync(nth);
      else
        faults.fail_write(nth, nth % 3 == 0 ? 2 : 0);
      std::set<std::string> acked;
      int next = 0;
      bool crashed = false;
      bulk_load(*engine, 0, 7, 3, [&](int n) {
        acked.insert("k" + std::to_string(n));
        next = n + 1;
        return true;
      });
      crashed = acked.size() < 7 || !engine->flush();
      engine.reset();
      mem.drop_unsynced_data();
      faults.heal();
      auto reopened = open_engine("/index", mem);
      ASSERT_NE(reopened, nullptr);
      expect_text_fields_count(mem, search(*reopened, R"({"match_all": {}})").keys.size());
      check_recovered(*reopened, acked, next);
      if (HasFailure() || !crashed) break;
    }
  }
}

// A batch of creations: refused documents fail alone (a clash with the index or with an
// earlier document of the batch, a refused value), the others are acknowledged after one
// write and one sync per file, and all of it survives a power cut.
TEST(Durability, BatchCostsOneWriteAndOneSyncPerFile) {
  MemFileSystem mem;
  FaultFileSystem faults(mem);
  auto engine = open_engine("/index", faults);
  ASSERT_NE(engine, nullptr);
  ASSERT_THAT(engine->create(doc(0)), IsOk());

  std::vector<IndexDocument> batch;
  for (int n = 1; n <= 20; ++n) batch.push_back(doc(n));
  batch.push_back(doc(0));   // clashes with the index
  batch.push_back(doc(5));   // clashes with the batch
  batch.push_back(doc(21));  // a value the integer field refuses
  batch.back().fields["year"] = FieldValue::text("not a number");
  const std::uint64_t writes = faults.writes(), syncs = faults.syncs();
  const auto results = engine->create_batch(batch);
  // The log, then data.bin and meta.bin of each of the three key-value stores.
  EXPECT_EQ(faults.writes() - writes, 7u);
  EXPECT_EQ(faults.syncs() - syncs, 7u);
  ASSERT_EQ(results.size(), batch.size());
  std::set<std::string> expected = {"k0"};
  for (int n = 0; n < 20; ++n) {
    ASSERT_THAT(results[n], IsOk()) << n;
    EXPECT_EQ(*results[n], static_cast<std::uint32_t>(n + 1));
    expected.insert("k" + std::to_string(n + 1));
  }
  EXPECT_THAT(results[20], IsErrorWithText(HasSubstr("k0")));
  EXPECT_THAT(results[21], IsErrorWithText(HasSubstr("k5")));
  EXPECT_THAT(results[22], IsErrorWithText(HasSubstr("[not a number]")));

  engine.reset();  // a power cut before any flush: the log has them all
  mem.drop_unsynced_data();
  engine = open_engine("/index", mem);
  ASSERT_NE(engine, nullptr);
  expect_searchable(*engine, expected);
  // The refused document's key is free, the next free id follows the batch.
  auto created = engine->create(doc(21));
  ASSERT_THAT(created, IsOk());
  EXPECT_EQ(*created, 21u);
  EXPECT_TRUE(engine->create_batch({}).empty());
}

// Stores that write behind take batches too, and their flush makes them durable.
TEST(Durability, BatchIntoUnsyncedStores) {
  MemFileSystem mem;
  auto engine = open_engine("/index", mem, KVStoreOptions{.sync_writes = false});
  ASSERT_NE(engine, nullptr);
  std::vector<IndexDocument> batch;
  for (int n = 0; n < 5; ++n) batch.push_back(doc(n));
  for (const auto& result : engine->create_batch(batch)) ASSERT_THAT(result, IsOk());
  ASSERT_THAT(engine->flush(), IsOk());
  engine.reset();
  mem.drop_unsynced_data();
  engine = open_engine("/index", mem);
  ASSERT_NE(engine, nullptr);
  expect_searchable(*engine, {"k0", "k1", "k2", "k3", "k4"});
}

// A power cut at every write and every sync of a load in batches, with flushes between
// them: every acknowledged document survives, of the batch in flight any part may, and the
// index takes new writes.
// With a tiny flush threshold the cut also lands in the writer's early flushes, in batches
// written in several runs and in merges of segments; on two threads, also in the id stores'
// commits side by side (where the nth write or sync lands then varies from run to run).
TEST(Durability, PowerCutAtEveryWriteOfABatchedLoad) {
  for (int mode = 0; mode < 6; ++mode) {
    const bool fail_syncs = mode % 2 == 1;
    const std::size_t threshold = mode < 2 ? kDefaultFlushThreshold : kTinyFlushThreshold;
    const std::size_t threads = mode < 4 ? 1 : 2;
    for (std::uint64_t nth = 1;; ++nth) {
      SCOPED_TRACE((fail_syncs ? "sync " : "write ") + std::to_string(nth) + " threshold " +
                   std::to_string(threshold) + " threads " + std::to_string(threads));
      MemFileSystem mem;
      FaultFileSystem faults(mem);
      auto engine = open_engine("/index", faults, {}, threshold, threads);
      ASSERT_NE(engine, nullptr);
      if (fail_syncs)
        faults.fail_sync(nth);
      else
        faults.fail_write(nth, nth % 3 == 0 ? 5 : 0);
      std::set<std::string> acked, in_flight;
      bool crashed = false;
      for (int first = 0; first < 12 && !crashed; first += 4) {
        std::vector<IndexDocument> batch;
        in_flight.clear();
        for (int n = first; n < first + 4; ++n) {
          batch.push_back(doc(n));
          in_flight.insert("k" + std::to_string(n));
        }
        const auto results = engine->create_batch(batch);
        for (std::size_t i = 0; i < results.size(); ++i) {
          if (results[i]) acked.insert(*batch[i].key);
          crashed = crashed || !results[i];
        }
        if (!crashed && first == 4) crashed = !engine->flush();
      }
      crashed = crashed || !engine->flush();
      engine.reset();
      mem.drop_unsynced_data();
      faults.heal();
      auto reopened = open_engine("/index", mem);
      ASSERT_NE(reopened, nullptr);
      std::set<std::string> found = search(*reopened, R"({"match_all": {}})").keys;
      std::set<std::string> expected = acked;
      for (const auto& key : in_flight)
        if (found.contains(key)) expected.insert(key);
      expect_searchable(*reopened, expected);
      expect_text_fields_count(mem, expected.size());
      if (threshold == kTinyFlushThreshold && !crashed) {
        // The early flushes' first segments were merged away.
        for (int id = 0; id < 8; ++id)
          if (const auto meta = mem.contents("/index/" + std::to_string(id) + "/meta.json"))
            EXPECT_FALSE(std::regex_search(*meta, std::regex("[\\[,]0[,\\]]"))) << *meta;
      }
      if (HasFailure()) break;
      std::vector<IndexDocument> more = {doc(900), doc(901)};
      for (const auto& result : reopened->create_batch(more)) ASSERT_THAT(result, IsOk());
      ASSERT_THAT(reopened->flush(), IsOk());
      expected.insert({"k900", "k901"});
      expect_searchable(*reopened, expected);
      if (HasFailure() || !crashed) break;
    }
  }
}

// Where no index publishes at an early flush (text fields write runs, a boolean field needs
// no record), a batch whose buffers pass the threshold still costs one write and one sync per
// file: the run ends with the batch, the early flush after it logs no flush record, and the
// stores synced at the batch's commit are not synced again. A power cut then loses nothing
// acknowledged, and the load is found once.
TEST(Durability, EarlyFlushOfRunsAddsNoSyncToABatch) {
  MemFileSystem mem;
  FaultFileSystem faults(mem);
  Schema text_schema;
  ASSERT_TRUE(
      text_schema.add_property("title", PropertyBuilder(FieldType::Text, true, true).build()));
  ASSERT_TRUE(
      text_schema.add_property("body", PropertyBuilder(FieldType::Text, true, true).build()));
  ASSERT_TRUE(
      text_schema.add_property("live", PropertyBuilder(FieldType::Boolean, true, true).build()));
  const auto open_text_engine = [&](FileSystem& fs) -> std::unique_ptr<Engine> {
    auto store = DiskStore::create("/index", fs);
    if (!store) return nullptr;
    (*store)->set_flush_threshold(64 * 1024);
    auto engine = EngineBuilder()
                      .set_schema(text_schema)
                      .set_document_store(std::shared_ptr<DiskStore>(std::move(*store)))
                      .build();
    return engine ? std::move(*engine) : nullptr;
  };
  auto engine = open_text_engine(faults);
  ASSERT_NE(engine, nullptr);
  std::set<std::string> acked;
  int early_flushes = 0;
  for (int first = 0; early_flushes < 2; first += 50) {
    ASSERT_LT(first, 5000) << "the buffers never passed the threshold";
    std::vector<IndexDocument> batch;
    for (int n = first; n < first + 50; ++n) {
      batch.push_back(doc(n));
      batch.back().fields.erase("year");
    }
    const std::uint64_t writes = faults.writes(), syncs = faults.syncs();
    for (const auto& result : engine->create_batch(batch)) ASSERT_THAT(result, IsOk());
    for (const auto& d : batch) acked.insert(*d.key);
    EXPECT_EQ(faults.syncs() - syncs, 7u) << first;
    // The batch's seven writes, and the runs and bitmaps of an early flush after it.
    if (faults.writes() - writes > 7u) ++early_flushes;
  }
  // Creation records alone (13 bytes each): no flush record.
  EXPECT_EQ(mem.contents("/index/write_ahead.log").value_or("").size(), 13 * acked.size());

  engine.reset();
  mem.drop_unsynced_data();
  auto reopened = open_text_engine(mem);
  ASSERT_NE(reopened, nullptr);
  for (const char* query :
       {R"({"match_all": {}})", R"({"term": {"title": "common"}})",
        R"({"match": {"body": "words"}})",
        R"({"bool": {"should": [{"term": {"live": true}}, {"term": {"live": false}}]}})"}) {
    const Found found = search(*reopened, query);
    EXPECT_EQ(found.keys, acked) << query;
    EXPECT_EQ(found.total, acked.size()) << query;
  }
}

// Early flushes write runs and publish nothing; a crash after runs were written and before
// the explicit flush (the runs kept, or lost with everything unsynced to a power cut) comes
// back whole: every acknowledged document once in each index, the runs dropped.
TEST(Durability, CrashAfterRunsBeforeTheFlushRecoversTheLoad) {
  for (const bool power_cut : {false, true}) {
    SCOPED_TRACE(power_cut ? "power cut" : "crash");
    MemFileSystem mem;
    auto engine = open_engine("/index", mem, {}, kTinyFlushThreshold);
    ASSERT_NE(engine, nullptr);
    std::set<std::string> acked;
    for (int n = 0; n < 60; ++n) {
      ASSERT_THAT(engine->create(doc(n)), IsOk());
      acked.insert("k" + std::to_string(n));
    }
    std::vector<std::string> runs;
    for (int id = 0; id < 8; ++id) {
      const std::string run = "/index/" + std::to_string(id) + "/runs/0.run";
      if (mem.contents(run).value_or("") != "") runs.push_back(run);
    }
    ASSERT_EQ(runs.size(), 2u);  // one per text field
    EXPECT_EQ(search(*engine, R"({"match_all": {}})").keys, std::set<std::string>{});
    engine.reset();
    if (power_cut) mem.drop_unsynced_data();
    auto reopened = open_engine("/index", mem);
    ASSERT_NE(reopened, nullptr);
    expect_searchable(*reopened, acked);
    expect_text_fields_count(mem, acked.size());
    for (const auto& run : runs) EXPECT_EQ(mem.contents(run).value_or(""), "") << run;
    check_recovered(*reopened, acked, -1);
  }
}

// Hands the files under `dir` (one field's folder) to `faults` and the rest to `base`, so
// that a planned fault lands in that field alone.
class FieldFaults final : public FileSystem {
 public:
  FieldFaults(FileSystem& base, FaultFileSystem& faults, std::filesystem::path dir)
      : base_(base), faults_(faults), dir_(std::move(dir)) {}

  Result<void> create_dir_all(const std::filesystem::path& dir) override {
    return base_.create_dir_all(dir);
  }
  Result<bool> exists(const std::filesystem::path& path) override { return base_.exists(path); }
  Result<void> remove(const std::filesystem::path& path) override { return base_.remove(path); }
  Result<std::unique_ptr<File>> open(const std::filesystem::path& path) override {
    return of(path).open(path);
  }
  using FileSystem::write_file_atomically;
  Result<void> write_file_atomically(const std::filesystem::path& path,
                                     std::span<const std::string_view> pieces) override {
    return of(path).write_file_atomically(path, pieces);
  }
  Result<std::unique_ptr<FileLock>> lock(const std::filesystem::path& path) override {
    return base_.lock(path);
  }

 private:
  FileSystem& of(const std::filesystem::path& path) {
    return path.parent_path() == dir_ ? static_cast<FileSystem&>(faults_) : base_;
  }
  FileSystem& base_;
  FaultFileSystem& faults_;
  std::filesystem::path dir_;
};

// A write or sync that fails in one field's merge while the fields merge side by side fails
// the flush with that error; the other field finishes or is left as it was, every index
// answers alike, a flush once the disk is healed publishes everything, and so does a crash
// right after the failure.
TEST(Durability, FaultInOneFieldOfAParallelFlush) {
  bool flushed = false;
  int failed = 0;
  for (std::uint64_t nth = 1; !flushed; ++nth) {
    for (const int mode : {0, 1, 2, 3}) {
      const bool fail_syncs = mode % 2 == 1, crash = mode >= 2;
      SCOPED_TRACE((fail_syncs ? "sync " : "write ") + std::to_string(nth) +
                   (crash ? ", crash" : ", retry"));
      MemFileSystem mem;
      FaultFileSystem faults(mem);
      FieldFaults fs(mem, faults, "/index/1");  // the first text field's segment files
      auto engine = open_engine("/index", fs, {}, kTinyFlushThreshold, kMaxFlushThreads);
      ASSERT_NE(engine, nullptr);
      std::set<std::string> acked;
      for (int n = 0; n < 60; ++n) {
        ASSERT_THAT(engine->create(doc(n)), IsOk());
        acked.insert("k" + std::to_string(n));
      }
      ASSERT_GE(engine->store().flush_threads(), 2u);
      if (fail_syncs)
        faults.fail_sync(nth);
      else
        faults.fail_write(nth);
      auto result = engine->flush();
      faults.heal();
      if (result) {
        flushed = true;
        expect_searchable(*engine, acked);
        continue;
      }
      ++failed;
      EXPECT_THAT(result, IsErrorWithText(HasSubstr("Input/output error")));
      // Both text fields merged or not, the indexes and match_all agree.
      expect_searchable(*engine, search(*engine, R"({"match_all": {}})").keys);
      if (crash) {
        engine.reset();
        engine = open_engine("/index", mem);
        ASSERT_NE(engine, nullptr);
      } else {
        ASSERT_THAT(engine->flush(), IsOk());
      }
      expect_searchable(*engine, acked);
      expect_text_fields_count(mem, acked.size());
      if (HasFailure()) return;
    }
  }
  EXPECT_GT(failed, 4);
}

// A child process that loads the index in `dir` on the real disk and reports numbers
// through a pipe, for the tests that kill it part-way. `load(engine, ack)` runs in the child;
// ack(n) reports n and says whether the parent still listens.
class ChildLoader {
 public:
  template <class Load>
  ChildLoader(const std::filesystem::path& dir, KVStoreOptions options,
              std::size_t flush_threshold, Load load) {
    int acks[2];
    if (::pipe(acks) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(acks[0]);
      auto engine =
          open_engine(dir, FileSystem::real(), options, flush_threshold, kMaxFlushThreads);
      if (engine == nullptr) ::_exit(2);
      load(*engine,
           [&](int n) { return ::write(acks[1], &n, sizeof n) == static_cast<ssize_t>(sizeof n); });
      ::_exit(0);
    }
    ::close(acks[1]);
    acks_ = acks[0];
  }
  ~ChildLoader() {
    if (acks_ >= 0) ::close(acks_);
  }
  ChildLoader(const ChildLoader&) = delete;
  ChildLoader& operator=(const ChildLoader&) = delete;

  bool started() const { return pid_ > 0; }
  // The next number the child reported; none once it has ended and all were read.
  std::optional<int> next_ack() {
    int n = 0;
    if (::read(acks_, &n, sizeof n) != sizeof n) return std::nullopt;
    return n;
  }
  // Kills the child and returns how it ended (waitpid's status). What it reported before
  // dying is still there for next_ack.
  int kill() {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    return status;
  }

 private:
  pid_t pid_ = -1;
  int acks_ = -1;
};

// The real thing: a child process bulk-loads on the real disk and is killed at a point that
// varies from round to round; the reopened index holds what it acknowledged.
TEST(Durability, KilledBulkLoadRecoversAcknowledgedDocuments) {
  std::mt19937 random(16);
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    vimo::testing::TempDir dir;
    const int flush_every = 5 + round * 3;
    // Odd rounds flush early every few documents too, and merge segments.
    const std::size_t threshold = round % 2 ? kTinyFlushThreshold : kDefaultFlushThreshold;
    ChildLoader child(dir.path(), {}, threshold, [&](Engine& engine, auto ack) {
      bulk_load(engine, 0, 100000, flush_every, ack);
    });
    ASSERT_TRUE(child.started());
    // Kill after a varying number of acknowledgements, a varying moment later.
    const int wanted = 3 + static_cast<int>(random() % 25);
    std::set<std::string> acked;
    int next = 0;
    const auto take = [&](int n) {
      acked.insert("k" + std::to_string(n));
      next = n + 1;
    };
    while (static_cast<int>(acked.size()) < wanted) {
      const auto n = child.next_ack();
      if (!n) break;
      take(*n);
    }
    ::usleep(random() % 3000);
    const int status = child.kill();
    while (const auto n = child.next_ack()) take(*n);  // what it wrote before it died
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended on its own: " << status;
    ASSERT_GE(static_cast<int>(acked.size()), wanted);

    auto engine = open_engine(dir.path(), FileSystem::real());
    ASSERT_NE(engine, nullptr);
    check_recovered(*engine, acked, next);
    if (HasFailure()) break;
  }
}

// A child bulk-loads on the real disk without an explicit flush, so its early flushes
// leave runs, and is killed; the reopened index holds every document it acknowledged.
TEST(Durability, KilledLoadWithRunsRecoversEveryDocument) {
  vimo::testing::TempDir dir;
  ChildLoader child(dir.path(), {}, kTinyFlushThreshold, [&](Engine& engine, auto ack) {
    bulk_load(engine, 0, 100000, 1000000, ack);
  });
  ASSERT_TRUE(child.started());
  std::set<std::string> acked;
  int next = 0;
  while (acked.size() < 80) {
    const auto n = child.next_ack();
    if (!n) break;
    acked.insert("k" + std::to_string(*n));
    next = *n + 1;
  }
  const int status = child.kill();
  while (const auto n = child.next_ack()) {
    acked.insert("k" + std::to_string(*n));
    next = *n + 1;
  }
  ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended on its own: " << status;
  ASSERT_GE(acked.size(), 80u);
  bool runs = false;
  for (int id = 0; id < 8; ++id)
    runs = runs || std::filesystem::exists(dir.path() / std::to_string(id) / "runs" / "0.run");
  EXPECT_TRUE(runs);
  auto engine = open_engine(dir.path(), FileSystem::real());
  ASSERT_NE(engine, nullptr);
  check_recovered(*engine, acked, next);
}

// The batch path on the real disk: a child loads batches of varying size and is killed at a
// varying point; every document of every batch it acknowledged is there.
TEST(Durability, KilledBatchedLoadRecoversAcknowledgedBatches) {
  std::mt19937 random(29);
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    vimo::testing::TempDir dir;
    const int batch_size = 1 + round * 7;
    // Odd rounds write their batches in several runs, with early flushes and merges.
    const std::size_t threshold = round % 2 ? kTinyFlushThreshold : kDefaultFlushThreshold;
    ChildLoader child(dir.path(), {}, threshold, [&](Engine& engine, auto ack) {
      for (int first = 0; first < 100000; first += batch_size) {
        std::vector<IndexDocument> batch;
        for (int n = first; n < first + batch_size; ++n) batch.push_back(doc(n));
        for (const auto& result : engine.create_batch(batch))
          if (!result) return;
        // The last number of the acknowledged batch.
        if (!ack(first + batch_size - 1)) return;
        if ((first / batch_size) % 4 == 3 && !engine.flush()) return;
      }
    });
    ASSERT_TRUE(child.started());
    const int wanted = 2 + static_cast<int>(random() % 6);
    int acked_up_to = -1;
    for (int got = 0; got < wanted; ++got) {
      const auto n = child.next_ack();
      if (!n) break;
      acked_up_to = *n;
    }
    ::usleep(random() % 3000);
    const int status = child.kill();
    while (const auto n = child.next_ack()) acked_up_to = *n;
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended on its own: " << status;
    ASSERT_GE(acked_up_to, 0);

    auto engine = open_engine(dir.path(), FileSystem::real());
    ASSERT_NE(engine, nullptr);
    std::set<std::string> found = search(*engine, R"({"match_all": {}})").keys;
    std::set<std::string> expected;
    for (int n = 0; n <= acked_up_to; ++n) expected.insert("k" + std::to_string(n));
    // Of the batch in flight any part may have committed.
    for (int n = acked_up_to + 1; n <= acked_up_to + batch_size; ++n)
      if (found.contains("k" + std::to_string(n))) expected.insert("k" + std::to_string(n));
    expect_searchable(*engine, expected);
    if (HasFailure()) break;
  }
}

// The same with stores that take their puts without a sync (they keep them in memory and
// write them out a batch at a time): what the child flushed is kept, and whatever the kill
// cut short, the index agrees with itself and takes every key it lacks again (no key is
// left bound to a document that is not there).
TEST(Durability, KilledUnsyncedBulkLoadKeepsWhatItFlushed) {
  std::mt19937 random(61);
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    vimo::testing::TempDir dir;
    // Sources of 2 KiB: the stores write out a batch every hundred-odd documents.
    const int flush_every = 150 + round * 60;
    ChildLoader child(
        dir.path(), KVStoreOptions{.sync_writes = false}, kDefaultFlushThreshold,
        [&](Engine& engine, auto ack) {
          for (int n = 0; n < 1000000; ++n) {
            IndexDocument large = doc(n);
            large.fields["body"] = FieldValue::text("body words " + std::string(2048, 'x'));
            if (!engine.create(large)) return;
            // Flushed documents are acknowledged, the others are in flight.
            if ((n + 1) % flush_every == 0 && (!engine.flush() || !ack(n))) return;
          }
        });
    ASSERT_TRUE(child.started());
    const int wanted = 1 + static_cast<int>(random() % 3);
    int flushed_up_to = -1;
    for (int got = 0; got < wanted; ++got) {
      const auto n = child.next_ack();
      if (!n) break;
      flushed_up_to = *n;
    }
    ::usleep(random() % 20000);
    const int status = child.kill();
    while (const auto n = child.next_ack()) flushed_up_to = *n;
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended on its own: " << status;
    ASSERT_GE(flushed_up_to, 0);

    auto engine = open_engine(dir.path(), FileSystem::real());
    ASSERT_NE(engine, nullptr);
    std::set<std::string> found = search(*engine, R"({"match_all": {}})").keys;
    for (int k = 0; k <= flushed_up_to; ++k)
      ASSERT_TRUE(found.contains("k" + std::to_string(k))) << k;
    expect_searchable(*engine, found);
    if (HasFailure()) break;
    // Every key the child may have reached and the index lacks is free again.
    const int reached = flushed_up_to + 2 * flush_every;
    for (int k = 0; k <= reached; ++k) {
      if (found.contains("k" + std::to_string(k))) continue;
      ASSERT_THAT(engine->create(doc(k)), IsOk()) << k;
      found.insert("k" + std::to_string(k));
    }
    ASSERT_THAT(engine->flush(), IsOk());
    expect_searchable(*engine, found);
    if (HasFailure()) break;
  }
}

}  // namespace
}  // namespace vimo::engine
