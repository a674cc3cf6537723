#include "lib/engine/src/kvstore/kv_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "lib/engine/src/kvstore/fault_file_system.h"
#include "lib/engine/src/kvstore/mem_file_system.h"
#include "lib/engine/src/kvstore/views_file_system.h"
#include "tests/support/result_matchers.h"
#include "tests/support/temp_dir.h"

namespace vimo::engine {
namespace {

using ::testing::HasSubstr;
using ::testing::Optional;
using ::testing::UnorderedElementsAre;
using vimo::testing::IsErrorThat;
using vimo::testing::IsErrorWithText;
using vimo::testing::IsOk;
using vimo::testing::IsOkAndHolds;
using vimo::testing::TempDir;

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::unique_ptr<KVStore> open_ok(const fs::path& dir, FileSystem& fs = FileSystem::real(),
                                 KVStoreOptions options = {}) {
  auto store = KVStore::open(dir, options, fs);
  EXPECT_THAT(store, IsOk());
  return store ? std::move(*store) : nullptr;
}

MATCHER_P(IsVariant, type_tag, "") { return arg.template is<typename decltype(type_tag)::type>(); }
template <class V>
struct Tag {
  using type = V;
};

TEST(KVStore, FreshFilesAndPutBytes) {
  TempDir dir;
  auto store = open_ok(dir / "kv");
  ASSERT_TRUE(store);
  EXPECT_TRUE(fs::exists(dir / "kv" / ".lock"));
  std::string data = read_file(dir / "kv" / "data.bin");
  std::string meta = read_file(dir / "kv" / "meta.bin");
  ASSERT_EQ(data.size(), 1024u);
  ASSERT_EQ(meta.size(), 1024u);
  EXPECT_EQ(data.substr(0, 6), std::string("ATAD\x01\x00", 6));
  EXPECT_EQ(meta.substr(0, 6), std::string("META\x01\x00", 6));
  EXPECT_EQ(data.find_first_not_of('\0', 6), std::string::npos);
  EXPECT_EQ(meta.find_first_not_of('\0', 6), std::string::npos);

  ASSERT_THAT(store->put("k", "v"), IsOk());
  EXPECT_EQ(read_file(dir / "kv" / "data.bin").substr(1024),
            std::string("\x54\x52\x53\x54\x01\x00\x00\x00\x76", 9));
  EXPECT_EQ(read_file(dir / "kv" / "meta.bin").substr(1024),
            std::string("\x01\x00\x6b\x00\x04\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00", 15));
  EXPECT_THAT(store->get("k"), IsOkAndHolds(Optional(std::string("v"))));
  EXPECT_THAT(store->read_record(1024), IsOkAndHolds(std::string("v")));
}

TEST(KVStore, ReopenKeepsLastPut) {
  TempDir dir;
  const std::string big(3 << 20, 'x');  // past the size whose put buffer is not kept
  {
    auto store = open_ok(dir.path());
    ASSERT_THAT(store->put("k", "a"), IsOk());
    ASSERT_THAT(store->put("k", "b"), IsOk());
    ASSERT_THAT(store->put("big", big), IsOk());
    ASSERT_THAT(store->put("", "empty key"), IsOk());
    ASSERT_THAT(store->put("e", ""), IsOk());
    EXPECT_THAT(store->get("big"), IsOkAndHolds(Optional(big)));
  }
  auto store = open_ok(dir.path());
  // Keys from before the open are known to the key index without a read.
  EXPECT_TRUE(store->contains("k"));
  EXPECT_TRUE(store->contains(""));
  EXPECT_FALSE(store->contains("missing"));
  EXPECT_THAT(store->get("big"), IsOkAndHolds(Optional(big)));
  EXPECT_THAT(store->get("k"), IsOkAndHolds(Optional(std::string("b"))));
  EXPECT_THAT(store->get(""), IsOkAndHolds(Optional(std::string("empty key"))));
  EXPECT_THAT(store->get("e"), IsOkAndHolds(Optional(std::string())));
  EXPECT_THAT(store->get("missing"), IsOkAndHolds(std::nullopt));
  // Replayed keys sit at version 0, visible to a snapshot taken right after open.
  KVStoreSnapshot first = store->snapshot();
  EXPECT_EQ(first.version, 0u);
  EXPECT_THAT(store->get("k", first), IsOkAndHolds(Optional(std::string("b"))));
}

TEST(KVStore, Snapshots) {
  MemFileSystem mem;
  auto store = open_ok("/s", mem);
  ASSERT_THAT(store->put("old", "1"), IsOk());
  KVStoreSnapshot a = store->snapshot();
  KVStoreSnapshot b = store->snapshot();
  EXPECT_EQ(b.id, a.id + 1);
  EXPECT_EQ(a.version, 1u);
  EXPECT_EQ(b.version, a.version);
  ASSERT_THAT(store->put("new", "2"), IsOk());
  ASSERT_THAT(store->put("old", "3"), IsOk());
  EXPECT_THAT(store->get("new", a), IsOkAndHolds(std::nullopt));
  EXPECT_THAT(store->get("new"), IsOkAndHolds(Optional(std::string("2"))));
  EXPECT_THAT(store->get("old", a), IsOkAndHolds(Optional(std::string("1"))));
  EXPECT_THAT(store->get("old"), IsOkAndHolds(Optional(std::string("3"))));
  EXPECT_THAT(store->keys(a), IsOkAndHolds(UnorderedElementsAre("old")));
  EXPECT_THAT(store->keys(), IsOkAndHolds(UnorderedElementsAre("old", "new")));

  KVStoreSnapshot foreign{99, 0};
  EXPECT_THAT(store->get("absent", foreign),
              IsErrorWithText("No such snapshot: KVStoreSnapshot { id: 99, version: 0 }"));
  EXPECT_THAT(store->check_snapshot(foreign),
              IsErrorThat(IsVariant(Tag<Error::SnapshotNotFound>{})));
  EXPECT_THAT(store->check_snapshot(a), IsOk());
}

TEST(KVStore, RemoveHidesTheKeyFromLaterReadsAndReopens) {
  MemFileSystem mem;
  {
    auto store = open_ok("/r", mem);
    ASSERT_THAT(store->put("gone", "1"), IsOk());
    ASSERT_THAT(store->put("kept", "2"), IsOk());
    KVStoreSnapshot before = store->snapshot();
    ASSERT_THAT(store->remove("gone"), IsOk());
    ASSERT_THAT(store->remove("never there"), IsOk());
    EXPECT_THAT(store->get("gone"), IsOkAndHolds(std::nullopt));
    EXPECT_THAT(store->get("gone", before), IsOkAndHolds(Optional(std::string("1"))));
    EXPECT_THAT(store->keys(), IsOkAndHolds(UnorderedElementsAre("kept")));
    // The delete entry: key, offset 0, kind 1.
    EXPECT_EQ(mem.contents("/r/meta.bin")->substr(1024 + 2 * 18),
              std::string("\x04\x00gone\x00\x00\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00", 18));
  }
  auto store = open_ok("/r", mem);
  EXPECT_THAT(store->get("gone"), IsOkAndHolds(std::nullopt));
  ASSERT_THAT(store->put("gone", "3"), IsOk());
  EXPECT_THAT(store->get("gone"), IsOkAndHolds(Optional(std::string("3"))));
}

// A batch between direct puts: reads see it at once, a discarded one is gone without a
// trace, a committed one is synced and lands behind the direct puts.
TEST(KVStore, BatchCommitsOrDiscardsWhole) {
  MemFileSystem mem;
  {
    auto store = open_ok("/b", mem);
    ASSERT_THAT(store->put("a", "1"), IsOk());
    store->begin_batch();
    ASSERT_THAT(store->put("a", "2"), IsOk());
    ASSERT_THAT(store->put("b", "3"), IsOk());
    EXPECT_THAT(store->get("a"), IsOkAndHolds(Optional(std::string("2"))));
    store->discard_batch();
    EXPECT_THAT(store->get("a"), IsOkAndHolds(Optional(std::string("1"))));
    EXPECT_FALSE(store->contains("b"));
    store->begin_batch();
    ASSERT_THAT(store->put("b", "4"), IsOk());
    ASSERT_THAT(store->remove("a"), IsOk());
    ASSERT_THAT(store->commit_batch(), IsOk());
    ASSERT_THAT(store->put("c", "5"), IsOk());
  }
  mem.drop_unsynced_data();
  auto store = open_ok("/b", mem);
  EXPECT_FALSE(store->contains("a"));
  EXPECT_THAT(store->get("b"), IsOkAndHolds(Optional(std::string("4"))));
  EXPECT_THAT(store->get("c"), IsOkAndHolds(Optional(std::string("5"))));
}

// Batches discarded after they grew the table of keys written since the open (new keys,
// the empty key, keys long enough to start chunks of their own) and after they wrote new
// versions of older keys: every read agrees with a model of the committed batches, at once
// and after a reopen, and a snapshot taken between batches still sees its state.
TEST(KVStore, DiscardedBatchesAcrossTableGrowthAgreeWithAModel) {
  MemFileSystem mem;
  std::map<std::string, std::string> model;
  std::mt19937 rng(11);
  std::optional<KVStoreSnapshot> snapshot;
  std::map<std::string, std::string> at_snapshot;
  {
    auto store = open_ok("/d", mem, KVStoreOptions{.sync_writes = false});
    for (int batch = 0; batch < 40; ++batch) {
      SCOPED_TRACE(batch);
      std::map<std::string, std::string> changed = model;
      store->begin_batch();
      const int count = 1 + static_cast<int>(rng() % 200);
      for (int i = 0; i < count; ++i) {
        std::string key = "k" + std::to_string(rng() % 3000);
        if (rng() % 97 == 0) key.clear();
        if (rng() % 211 == 0)
          key.assign(40000 + rng() % 20000, static_cast<char>('a' + batch % 26));
        if (rng() % 5 == 0) {
          ASSERT_THAT(store->remove(key), IsOk());
          changed.erase(key);
        } else {
          const std::string value = std::to_string(batch) + "/" + std::to_string(i);
          ASSERT_THAT(store->put(key, value), IsOk());
          changed[key] = value;
        }
      }
      if (batch % 3 == 1) {
        store->discard_batch();
      } else {
        ASSERT_THAT(store->commit_batch(), IsOk());
        model = std::move(changed);
      }
      // The keys move out of memory now and then; later batches write to them again.
      if (batch % 4 == 3) {
        ASSERT_THAT(store->sync(), IsOk());
        store->compact_written();
      }
      for (int probe = 0; probe < 3000; probe += 7) {
        const std::string key = "k" + std::to_string(probe);
        EXPECT_EQ(store->contains(key), model.contains(key)) << key;
      }
      EXPECT_EQ(store->key_count(), model.size());
      if (batch == 20) {
        snapshot = store->snapshot();
        at_snapshot = model;
      }
    }
    for (const auto& [key, value] : model) {
      EXPECT_THAT(store->get(key), IsOkAndHolds(Optional(value))) << key.substr(0, 10);
    }
    auto keys = store->keys(snapshot);
    ASSERT_THAT(keys, IsOk());
    EXPECT_EQ(keys->size(), at_snapshot.size());
    for (const auto& [key, value] : at_snapshot) {
      EXPECT_THAT(store->get(key, snapshot), IsOkAndHolds(Optional(value))) << key.substr(0, 10);
    }
    ASSERT_THAT(store->sync(), IsOk());
  }
  auto store = open_ok("/d", mem);
  EXPECT_EQ(store->key_count(), model.size());
  for (const auto& [key, value] : model) {
    EXPECT_THAT(store->get(key), IsOkAndHolds(Optional(value))) << key.substr(0, 10);
  }
}

// Keys from before the open (read through the table built from meta.bin) mixed with puts
// and removes after it, over enough keys to make the table probe, checked against a plain
// map at every reopen; a snapshot taken before the changes of a session still sees the
// replayed state.
// Write-behind too: its puts are read from memory until they are written out, at random
// moments here, and by the store's closing.
class KVStoreModel : public ::testing::TestWithParam<bool> {};

TEST_P(KVStoreModel, ReplayedAndNewKeysAgreeWithAModel) {
  const bool write_behind = GetParam();
  const KVStoreOptions options{.sync_writes = !write_behind, .write_behind = write_behind};
  MemFileSystem mem;
  std::map<std::string, std::string> model;
  std::set<std::string> touched;  // every key put or removed
  std::mt19937 rng(5);
  for (int session = 0; session < 4; ++session) {
    SCOPED_TRACE(session);
    auto store = open_ok("/m", mem, options);
    ASSERT_TRUE(store);
    EXPECT_EQ(store->opened_from_checkpoint(), session >= 2);
    const std::map<std::string, std::string> at_open = model;
    const KVStoreSnapshot before = store->snapshot();
    std::optional<KVStoreSnapshot> midway;
    std::map<std::string, std::string> at_midway;
    // The document writer's clash check: removed keys among the replayed ones are absent.
    for (const std::string& key : touched) EXPECT_EQ(store->contains(key), model.contains(key));
    for (int i = 0; i < 1500; ++i) {
      // Keys of 1 to 20 bytes, so that some share their first 8 bytes.
      std::string key = "key-" + std::to_string(rng() % 2000);
      key.resize(1 + rng() % 20, '#');
      touched.insert(key);
      if (rng() % 4 == 0) {
        ASSERT_THAT(store->remove(key), IsOk());
        model.erase(key);
      } else {
        const std::string value = "v" + std::to_string(session) + "-" + std::to_string(i);
        ASSERT_THAT(store->put(key, value), IsOk());
        model[key] = value;
      }
      if (rng() % 300 == 0) {
        ASSERT_THAT(store->write_pending(), IsOk());
      }
      // A checkpoint of the key table part-way through some sessions: the next opens take
      // the table from it and walk only the entries behind it.
      if (i == 700 && session % 2 == 1) {
        ASSERT_THAT(store->sync(), IsOk());
        ASSERT_THAT(store->write_checkpoint(), IsOk());
      }
      // The keys written so far move out of memory (the store's owner does it at a flush),
      // around a snapshot that must go on seeing the state it was taken in.
      if (rng() % 250 == 0) {
        ASSERT_THAT(store->sync(), IsOk());
        store->compact_written();
      }
      if (i == 500) {
        midway = store->snapshot();
        at_midway = model;
      }
      if (rng() % 50 == 0) {
        const auto it = model.find(key);
        EXPECT_THAT(store->get(key),
                    IsOkAndHolds(it == model.end() ? std::nullopt
                                                   : std::optional<std::string>(it->second)));
      }
    }
    auto keys = store->keys();
    ASSERT_THAT(keys, IsOk());
    std::sort(keys->begin(), keys->end());
    std::vector<std::string> expected;
    for (const auto& [key, value] : model) expected.push_back(key);
    EXPECT_EQ(*keys, expected);
    EXPECT_EQ(store->key_count(), model.size());
    for (const auto& [key, value] : at_open) {
      EXPECT_THAT(store->get(key, before), IsOkAndHolds(Optional(value))) << key;
    }
    EXPECT_THAT(store->keys(before), IsOkAndHolds(::testing::SizeIs(at_open.size())));
    for (const std::string& key : touched) {
      const auto it = at_midway.find(key);
      EXPECT_THAT(store->get(key, midway),
                  IsOkAndHolds(it == at_midway.end() ? std::nullopt
                                                     : std::optional<std::string>(it->second)))
          << key;
    }
    EXPECT_THAT(store->keys(midway), IsOkAndHolds(::testing::SizeIs(at_midway.size())));
    for (const std::string& key : touched) EXPECT_EQ(store->contains(key), model.contains(key));
  }
  auto store = open_ok("/m", mem);
  for (const auto& [key, value] : model) {
    EXPECT_THAT(store->get(key), IsOkAndHolds(Optional(value))) << key;
  }
  EXPECT_THAT(store->get("absent"), IsOkAndHolds(std::nullopt));
  EXPECT_EQ(store->key_count(), model.size());
  for (const std::string& key : touched) EXPECT_EQ(store->contains(key), model.contains(key));
}
INSTANTIATE_TEST_SUITE_P(WriteBehind, KVStoreModel, ::testing::Bool());

// A snapshot taken inside a batch that is then discarded: the entries written after the
// discard take the discarded ones' places in meta.bin, and must stay invisible to it once
// they are flushed keys.
TEST(KVStore, SnapshotInsideADiscardedBatchAcrossACompaction) {
  MemFileSystem mem;
  auto store = open_ok("/s", mem, KVStoreOptions{.sync_writes = false, .write_behind = true});
  ASSERT_THAT(store->put("a", "1"), IsOk());
  ASSERT_THAT(store->sync(), IsOk());
  store->compact_written();
  store->begin_batch();
  ASSERT_THAT(store->put("b", "2"), IsOk());
  const KVStoreSnapshot inside = store->snapshot();
  store->discard_batch();
  ASSERT_THAT(store->put("c", "3"), IsOk());
  ASSERT_THAT(store->sync(), IsOk());
  store->compact_written();
  EXPECT_THAT(store->get("a", inside), IsOkAndHolds(Optional(std::string("1"))));
  EXPECT_THAT(store->get("b", inside), IsOkAndHolds(std::nullopt));
  EXPECT_THAT(store->get("c", inside), IsOkAndHolds(std::nullopt));
  EXPECT_THAT(store->keys(inside), IsOkAndHolds(UnorderedElementsAre("a")));
  EXPECT_THAT(store->keys(), IsOkAndHolds(UnorderedElementsAre("a", "c")));
}

// A checkpoint that does not check is ignored, in its header at open, in its slots at the
// first read, and the next one written replaces it.
TEST(KVStore, DamagedOrForeignCheckpointIsIgnoredAndRewritten) {
  const auto fill = [](MemFileSystem& mem, const std::string& dir, int keys) {
    auto store = open_ok(dir, mem);
    for (int k = 0; k < keys; ++k)
      ASSERT_THAT(store->put("key" + std::to_string(k), "v" + std::to_string(k)), IsOk());
    ASSERT_THAT(store->write_checkpoint(), IsOk());
  };
  struct Case {
    const char* name;
    std::function<std::string(std::string, const std::string& other)> damage;
  };
  const Case cases[] = {
      {"header byte", [](std::string t, const std::string&) { return t[9] ^= 1, t; }},
      {"slot byte", [](std::string t, const std::string&) { return t[64 + 5] ^= 1, t; }},
      {"block hash byte", [](std::string t, const std::string&) { return t[t.size() - 3] ^= 1, t; }},
      {"cut short", [](std::string t, const std::string&) { return t.substr(0, t.size() - 8); }},
      {"another store's", [](std::string, const std::string& other) { return other; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemFileSystem mem;
    fill(mem, "/s", 300);
    fill(mem, "/other", 310);
    ASSERT_TRUE(mem.contents("/s/meta.table"));
    const std::string damaged =
        c.damage(*mem.contents("/s/meta.table"), *mem.contents("/other/meta.table"));
    mem.set_contents("/s/meta.table", damaged);
    {
      auto store = open_ok("/s", mem);
      for (int k = 0; k < 300; k += 7)
        EXPECT_THAT(store->get("key" + std::to_string(k)),
                    IsOkAndHolds(Optional("v" + std::to_string(k))));
      EXPECT_EQ(store->key_count(), 300u);
      ASSERT_THAT(store->put("late", "1"), IsOk());
      ASSERT_THAT(store->write_checkpoint(), IsOk());
      EXPECT_TRUE(mem.contents("/s/meta.table") != damaged) << "not written again";
    }
    auto store = open_ok("/s", mem);
    EXPECT_TRUE(store->opened_from_checkpoint());
    EXPECT_EQ(store->key_count(), 301u);
    EXPECT_THAT(store->get("key299"), IsOkAndHolds(Optional(std::string("v299"))));
  }
}

// The checkpoint is written in pieces through the atomic write: a write that fails (or a
// crash that leaves only the temporary file) keeps the old checkpoint whole, and the next
// write replaces it with one the store opens from.
TEST(KVStore, CheckpointReplacedWholeOrNotAtAll) {
  TempDir dir;
  FaultFileSystem faulty(FileSystem::real());
  const auto put_keys = [](KVStore& store, int from, int to) {
    for (int k = from; k < to; ++k)
      ASSERT_THAT(store.put("key" + std::to_string(k), "v" + std::to_string(k)), IsOk());
  };
  const auto check_keys = [](KVStore& store, int count) {
    for (int k = 0; k < count; ++k)
      ASSERT_THAT(store.get("key" + std::to_string(k)),
                  IsOkAndHolds(Optional("v" + std::to_string(k))));
    EXPECT_EQ(store.key_count(), static_cast<std::size_t>(count));
  };
  const KVStoreOptions unsynced{.sync_writes = false};
  std::string old_table;
  {
    auto store = open_ok(dir.path(), faulty, unsynced);
    put_keys(*store, 0, 1500);
    ASSERT_THAT(store->sync(), IsOk());
    ASSERT_THAT(store->write_checkpoint(), IsOk());
    old_table = read_file(dir.path() / "meta.table");
    put_keys(*store, 1500, 2000);
    ASSERT_THAT(store->sync(), IsOk());
    faulty.fail_write(1);
    EXPECT_FALSE(store->write_checkpoint().has_value());
    faulty.heal();
  }
  EXPECT_EQ(read_file(dir.path() / "meta.table"), old_table);
  // What a crash part-way through the write leaves: a torn temporary file beside it.
  write_file(dir.path() / "meta.table.tmp", old_table.substr(0, old_table.size() / 2));
  {
    auto store = open_ok(dir.path(), faulty, unsynced);
    EXPECT_TRUE(store->opened_from_checkpoint());
    check_keys(*store, 2000);
    ASSERT_THAT(store->write_checkpoint(), IsOk());
  }
  EXPECT_NE(read_file(dir.path() / "meta.table"), old_table);
  auto store = open_ok(dir.path(), faulty, unsynced);
  EXPECT_TRUE(store->opened_from_checkpoint());
  check_keys(*store, 2000);
}

// Once a checkpoint covers everything, the store reads every key through it and drops the
// keys it held in memory: keys of every age (replayed at the open, flushed, written since
// the last compaction; overwritten, deleted), snapshots taken before, and the writes and
// batches after it read as they did.
class KVStoreAdopting : public ::testing::TestWithParam<bool> {};

TEST_P(KVStoreAdopting, ReadsTheSameThroughTheCheckpoint) {
  MemFileSystem mem;
  const KVStoreOptions options =
      GetParam() ? KVStoreOptions{.sync_writes = false, .write_behind = true} : KVStoreOptions{};
  std::map<std::string, std::string> model;
  const auto put = [&](KVStore& store, int k, int round) {
    const std::string key = "key" + std::to_string(k);
    model[key] = "v" + std::to_string(k) + "." + std::to_string(round);
    ASSERT_THAT(store.put(key, model[key]), IsOk());
  };
  const auto remove = [&](KVStore& store, int k) {
    model.erase("key" + std::to_string(k));
    ASSERT_THAT(store.remove("key" + std::to_string(k)), IsOk());
  };
  const auto check = [&](KVStore& store, std::optional<KVStoreSnapshot> snapshot,
                         const std::map<std::string, std::string>& expected) {
    for (int k = 0; k < 5200; k += 13) {
      const std::string key = "key" + std::to_string(k);
      const auto it = expected.find(key);
      const auto want = it == expected.end() ? std::nullopt : std::optional(it->second);
      ASSERT_THAT(store.get(key, snapshot), IsOkAndHolds(want)) << key;
      if (!snapshot) ASSERT_EQ(store.contains(key), want.has_value()) << key;
    }
    EXPECT_THAT(store.keys(snapshot), IsOkAndHolds(::testing::SizeIs(expected.size())));
  };
  {
    auto store = open_ok("/a", mem, options);
    const KVStoreSnapshot empty = store->snapshot();
    for (int k = 0; k < 3000; ++k) put(*store, k, 0);
    ASSERT_THAT(store->sync(), IsOk());
    store->compact_written();  // flushed keys
    for (int k = 0; k < 3000; k += 5) put(*store, k, 1);
    for (int k = 0; k < 3000; k += 7) remove(*store, k);
    for (int k = 3000; k < 3500; ++k) put(*store, k, 0);  // still written keys
    ASSERT_THAT(store->sync(), IsOk());
    const KVStoreSnapshot all = store->snapshot();
    ASSERT_FALSE(store->opened_from_checkpoint());
    ASSERT_THAT(store->write_checkpoint(), IsOk());
    EXPECT_TRUE(store->opened_from_checkpoint()) << "the checkpoint was not adopted";
    check(*store, std::nullopt, model);
    check(*store, all, model);
    check(*store, empty, {});
    // Writes after it: new keys, overwrites and deletes of adopted keys, a batch kept and
    // one taken back.
    const auto at_adoption = model;
    for (int k = 3000; k < 4000; ++k) put(*store, k, 2);
    for (int k = 1; k < 3000; k += 11) remove(*store, k);
    store->begin_batch();
    for (int k = 4000; k < 4100; ++k) put(*store, k, 3);
    ASSERT_THAT(store->commit_batch(), IsOk());
    store->begin_batch();
    ASSERT_THAT(store->put("key2", "discarded"), IsOk());
    ASSERT_THAT(store->remove("key3"), IsOk());
    store->discard_batch();
    check(*store, std::nullopt, model);
    check(*store, all, at_adoption);
    check(*store, empty, {});
    ASSERT_THAT(store->sync(), IsOk());
  }
  // Reopened from it, a second load adopts again; one with a snapshot part-way through it
  // does not, and that snapshot still reads its state.
  auto store = open_ok("/a", mem, options);
  EXPECT_TRUE(store->opened_from_checkpoint());
  check(*store, std::nullopt, model);
  for (int k = 4100; k < 5200; ++k) put(*store, k, 4);
  ASSERT_THAT(store->sync(), IsOk());
  const KVStoreSnapshot midway = store->snapshot();
  const auto at_midway = model;
  for (int k = 0; k < 5200; k += 3) put(*store, k, 5);
  ASSERT_THAT(store->sync(), IsOk());
  store->compact_written();
  ASSERT_THAT(store->write_checkpoint(), IsOk());
  check(*store, std::nullopt, model);
  check(*store, midway, at_midway);
  for (int k = 0; k < 5200; k += 17) remove(*store, k);
  check(*store, std::nullopt, model);
  check(*store, midway, at_midway);
}
INSTANTIATE_TEST_SUITE_P(WriteBehind, KVStoreAdopting, ::testing::Bool());

// The piecewise atomic write makes the file of its pieces in order, empty ones included,
// and replaces what was there.
TEST(FileSystem, WriteFileAtomicallyInPieces) {
  TempDir dir;
  MemFileSystem mem;
  for (FileSystem* fs : {&FileSystem::real(), static_cast<FileSystem*>(&mem)}) {
    const fs::path path = fs == &mem ? fs::path("/f") : dir.path() / "f";
    ASSERT_THAT(fs->write_file_atomically(path, std::string(10000, 'x')), IsOk());
    const std::string big(70000, 'b');
    const std::string_view pieces[] = {"head", "", big, "tail"};
    ASSERT_THAT(fs->write_file_atomically(path, pieces), IsOk());
    auto file = fs->open(path);
    ASSERT_THAT(file, IsOk());
    std::string bytes(4 + big.size() + 4, '\0');
    ASSERT_THAT((*file)->size(), IsOkAndHolds(bytes.size()));
    ASSERT_THAT((*file)->read_exact_at(0, bytes), IsOk());
    EXPECT_EQ(bytes, "head" + big + "tail");
  }
}

// Readers at once on a checkpoint's table in place, one of whose blocks is damaged: the
// reader that finds it builds the table from meta.bin, and every reader gets every key.
TEST(KVStore, ConcurrentReadersOnACheckpointWithADamagedBlock) {
  MemFileSystem mem;
  {
    auto store = open_ok("/c", mem);
    for (int k = 0; k < 3000; ++k)
      ASSERT_THAT(store->put("key" + std::to_string(k), std::to_string(k)), IsOk());
    ASSERT_THAT(store->write_checkpoint(), IsOk());
  }
  std::string table = *mem.contents("/c/meta.table");
  table[64 + 8 * 4000 + 2] ^= 0x40;  // a slot in the eighth block of 512
  mem.set_contents("/c/meta.table", table);
  auto store = open_ok("/c", mem);
  std::vector<std::thread> readers;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&, t] {
      for (int k = t; k < 3000; k += 2) {
        auto value = store->get("key" + std::to_string(k));
        if (!value || *value != std::optional<std::string>(std::to_string(k))) ++wrong;
      }
    });
  }
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(store->key_count(), 3000u);
}

// The warm-up reads the same mappings as the readers, on its own thread: readers right after
// it get every key, also where a damaged block sends them to meta.bin and where puts after
// the open grow the files, and a store closed while it runs (or before it starts) goes
// cleanly.
TEST(KVStore, WarmUpBesideReadersAndClosing) {
  TempDir dir;
  {
    auto store = open_ok(dir.path());
    for (int k = 0; k < 3000; ++k)
      ASSERT_THAT(store->put("key" + std::to_string(k), std::string(300, 'a' + k % 26)), IsOk());
    ASSERT_THAT(store->write_checkpoint(), IsOk());
  }
  const auto value_of = [](int k) { return std::string(300, static_cast<char>('a' + k % 26)); };
  for (const bool damaged : {false, true}) {
    if (damaged) {
      std::string table = read_file(dir.path() / "meta.table");
      table[64 + 8 * 4000 + 2] ^= 0x40;  // a slot in the eighth block of 512
      write_file(dir.path() / "meta.table", table);
    }
    for (int round = 0; round < 10; ++round) {
      auto store = open_ok(dir.path());
      ASSERT_TRUE(store->opened_from_checkpoint());
      store->warm_up();
      store->warm_up();  // once per store
      if (round % 3 == 2) continue;  // closed at once
      std::atomic<int> wrong{0};
      std::vector<std::thread> readers;
      for (int t = 0; t < 2; ++t) {
        readers.emplace_back([&, t] {
          for (int k = t * 7 + round; k < 3000; k += 97) {
            auto value = store->get("key" + std::to_string(k));
            if (!value || *value != std::optional<std::string>(value_of(k))) ++wrong;
          }
        });
      }
      for (auto& reader : readers) reader.join();
      EXPECT_EQ(wrong.load(), 0) << "damaged " << damaged << " round " << round;
      ASSERT_THAT(store->put("late" + std::to_string(round), "x"), IsOk());
      EXPECT_THAT(store->get("late" + std::to_string(round)), IsOkAndHolds(Optional(std::string("x"))));
    }
  }
}

// Until the warm-up has touched a mapping, reads take their slots, key entries and records
// by positioned reads: with the one background thread held by another store's pass, a store
// whose mappings hold the wrong bytes still reads every key right, long keys and values
// too; and where a slot block is damaged, the read that finds it builds the table from
// meta.bin (through its mapping, here the file's own bytes) and every key still reads.
TEST(KVStore, ReadsBeforeTheWarmUpReachesThemTakePositionedReads) {
  TempDir dir;
  const auto value_of = [](int k) {
    return std::string(k % 10 == 0 ? 5000 : 40, static_cast<char>('a' + k % 26)) + std::to_string(k);
  };
  const auto key_of = [](int k) { return "key" + std::to_string(k) + std::string(k % 50 == 0 ? 300 : 0, 'k'); };
  for (const char* name : {"holder", "cold", "damaged"}) {
    auto store = open_ok(dir.path() / name);
    for (int k = 0; k < 3000; ++k) ASSERT_THAT(store->put(key_of(k), value_of(k)), IsOk());
    ASSERT_THAT(store->write_checkpoint(), IsOk());
  }
  std::string table = read_file(dir.path() / "damaged" / "meta.table");
  table[64 + 8 * 4000 + 2] ^= 0x40;  // a slot in the eighth block of 512
  write_file(dir.path() / "damaged" / "meta.table", table);

  std::promise<void> release;
  testing::ViewsFileSystem views;
  views.held = {dir.path() / "holder" / "data.bin"};
  views.release = release.get_future().share();
  auto holder = open_ok(dir.path() / "holder", views);
  holder->warm_up();  // waits in its data.bin's view, holding the background thread
  for (const char* name : {"cold", "damaged"}) {
    SCOPED_TRACE(name);
    views.false_views = {dir.path() / name / "meta.table", dir.path() / name / "data.bin"};
    if (std::string(name) == "cold") views.false_views.insert(dir.path() / name / "meta.bin");
    auto store = open_ok(dir.path() / name, views);
    ASSERT_TRUE(store->opened_from_checkpoint());
    store->warm_up();  // queued behind the holder's pass: touches nothing yet
    int wrong = 0;
    for (int k = 0; k < 3000; k += 7) {
      const auto value = store->get(key_of(k));
      if (!value || *value != std::optional<std::string>(value_of(k))) ++wrong;
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_THAT(store->get("absent"), IsOkAndHolds(std::nullopt));
    EXPECT_TRUE(store->contains(key_of(2999)));
  }
  release.set_value();
}

// A key entry whose value record a crash lost (data.bin ends before it) is passed over:
// the key keeps its older value, also when later puts have grown data.bin past the lost
// record's offset before the first read.
TEST(KVStore, EntryWithoutItsRecordKeepsTheOlderValue) {
  TempDir dir;
  {
    auto store = open_ok(dir.path());
    ASSERT_THAT(store->put("a", "1"), IsOk());
    ASSERT_THAT(store->put("a", "22"), IsOk());
  }
  write_file(dir / "data.bin", read_file(dir / "data.bin").substr(0, 1024 + 9));
  auto store = open_ok(dir.path());
  ASSERT_THAT(store->put("b", "333"), IsOk());  // lands where a's second record was
  EXPECT_THAT(store->get("a"), IsOkAndHolds(Optional(std::string("1"))));
  EXPECT_THAT(store->get("b"), IsOkAndHolds(Optional(std::string("333"))));
}

TEST(KVStore, TornLastEntryIsCutOff) {
  TempDir dir;
  {
    auto store = open_ok(dir.path());
    ASSERT_THAT(store->put("a", "1"), IsOk());
    ASSERT_THAT(store->put("b", "2"), IsOk());
  }
  std::string meta = read_file(dir / "meta.bin");
  write_file(dir / "meta.bin", meta.substr(0, meta.size() - 3));
  {
    auto store = open_ok(dir.path());
    EXPECT_THAT(store->get("a"), IsOkAndHolds(Optional(std::string("1"))));
    EXPECT_THAT(store->get("b"), IsOkAndHolds(std::nullopt));
    EXPECT_EQ(read_file(dir / "meta.bin").size(), 1024u + 15u);  // clean end
    ASSERT_THAT(store->put("c", "3"), IsOk());
  }
  auto store = open_ok(dir.path());
  EXPECT_THAT(store->get("c"), IsOkAndHolds(Optional(std::string("3"))));
  EXPECT_THAT(store->get("a"), IsOkAndHolds(Optional(std::string("1"))));
}

TEST(KVStore, DamagedFilesAtOpen) {
  struct Case {
    const char* name;
    const char* file;
    std::function<std::string(std::string)> damage;
    std::string text;
  };
  const Case cases[] = {
      {"short meta", "meta.bin", [](std::string s) { return s.substr(0, 1000); },
       "The data stored in kvstore is corrupted: invalid meta file, it should contain a header"},
      {"short data", "data.bin", [](std::string s) { return s.substr(0, 10); },
       "The data stored in kvstore is corrupted: invalid data file, it should contain a header"},
      {"meta magic", "meta.bin", [](std::string s) { return "XXXX" + s.substr(4); },
       "The data stored in kvstore is corrupted: invalid meta file, unknown header"},
      {"unknown kind", "meta.bin",
       [](std::string s) {
         s[s.size() - 4] = 2;
         return s;
       },
       "Data has been corrupted, msg: None"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    { ASSERT_THAT(open_ok(dir.path())->put("k", "v"), IsOk()); }
    write_file(dir / c.file, c.damage(read_file(dir / c.file)));
    EXPECT_THAT(KVStore::open(dir.path()), IsErrorWithText(c.text));
  }
}

TEST(KVStore, DamagedRecordFailsOnlyItsGet) {
  TempDir dir;
  {
    auto store = open_ok(dir.path());
    ASSERT_THAT(store->put("a", "1"), IsOk());
    ASSERT_THAT(store->put("b", "22"), IsOk());
  }
  std::string data = read_file(dir / "data.bin");
  data[1024] = 'X';                              // magic of a's record
  data[1024 + 9 + 4] = static_cast<char>(0xff);  // length of b's record: huge
  write_file(dir / "data.bin", data);
  auto store = open_ok(dir.path());
  EXPECT_THAT(store->get("a"), IsErrorWithText("Data has been corrupted, msg: None"));
  // The length read from the file is bounded by the file before anything is allocated.
  EXPECT_THAT(store->get("b"), IsErrorThat(IsVariant(Tag<Error::IOError>{})));
  ASSERT_THAT(store->put("c", "3"), IsOk());
  EXPECT_THAT(store->get("c"), IsOkAndHolds(Optional(std::string("3"))));
}

TEST(KVStore, LockIsExclusive) {
  TempDir dir;
  auto first = open_ok(dir.path());
  EXPECT_THAT(KVStore::open(dir.path()), IsErrorThat(IsVariant(Tag<Error::IOError>{})));
  first.reset();
  EXPECT_THAT(KVStore::open(dir.path()), IsOk());

  MemFileSystem mem;
  auto held = open_ok("/m", mem);
  EXPECT_THAT(KVStore::open("/m", {}, mem), IsErrorThat(IsVariant(Tag<Error::IOError>{})));
}

TEST(KVStore, RefusalsAndUtf8) {
  MemFileSystem mem;
  auto store = open_ok("/r", mem);
  std::string huge_key(65536, 'k');
  EXPECT_THAT(store->put(huge_key, "v"), IsErrorWithText("I/O error: key is too huge"));
  EXPECT_THAT(store->get(huge_key), IsErrorWithText("I/O error: key is too huge"));
  EXPECT_THAT(store->put(std::string(65535, 'k'), "v"), IsOk());
  EXPECT_EQ(mem.contents("/r/meta.bin")->size(), 1024u + 2 + 65535 + 12);

  ASSERT_THAT(store->put("bin", std::string("\xff\xfe", 2)), IsOk());
  EXPECT_THAT(store->get_string("bin"), IsErrorThat(IsVariant(Tag<Error::FromUtf8Error>{})));
  ASSERT_THAT(store->put("txt", "héllo"), IsOk());
  EXPECT_THAT(store->get_string("txt"), IsOkAndHolds(Optional(std::string("héllo"))));
  EXPECT_THAT(store->get_string("none"), IsOkAndHolds(std::nullopt));
}

// Plays a failure at every write and sync of a run of puts, followed by a power cut:
// every acknowledged put must be readable after reopening, and the store must go on.
TEST(KVStoreCrash, EveryFailurePointKeepsAcknowledgedPuts) {
  for (int mode = 0; mode < 2; ++mode) {
    for (std::uint64_t nth = 1; nth <= 24; ++nth) {
      SCOPED_TRACE(::testing::Message() << (mode == 0 ? "write " : "sync ") << nth);
      MemFileSystem mem;
      FaultFileSystem faulty(mem);
      std::map<std::string, std::string> acknowledged;
      {
        auto store = KVStore::open("/c", {}, faulty);
        ASSERT_THAT(store, IsOk());
        if (mode == 0) {
          faulty.fail_write(nth, /*torn_bytes=*/5);
        } else {
          faulty.fail_sync(nth);
        }
        for (int i = 0; i < 12; ++i) {
          std::string key = "key" + std::to_string(i % 5);
          std::string value = "value-" + std::to_string(i);
          if ((*store)->put(key, value)) acknowledged[key] = value;
        }
      }
      mem.drop_unsynced_data();
      auto store = open_ok("/c", mem);
      ASSERT_TRUE(store);
      for (const auto& [key, value] : acknowledged) {
        EXPECT_THAT(store->get(key), IsOkAndHolds(Optional(value))) << key;
      }
      ASSERT_THAT(store->put("after", "crash"), IsOk());
      store.reset();
      store = open_ok("/c", mem);
      EXPECT_THAT(store->get("after"), IsOkAndHolds(Optional(std::string("crash"))));
    }
  }
}

TEST(KVStoreCrash, FailedMetaWriteIsTakenBack) {
  MemFileSystem mem;
  FaultFileSystem faulty(mem);
  auto store = open_ok("/t", faulty);
  ASSERT_THAT(store->put("a", "1"), IsOk());
  // The second write of the next put is its key entry; half of it reaches the file.
  faulty.fail_write(2, /*torn_bytes=*/7);
  EXPECT_THAT(store->put("b", "2"), IsErrorThat(IsVariant(Tag<Error::IOError>{})));
  faulty.heal();
  EXPECT_EQ(mem.contents("/t/meta.bin")->size(), 1024u + 15u);
  ASSERT_THAT(store->put("c", "3"), IsOk());
  store.reset();
  store = open_ok("/t", mem);
  EXPECT_THAT(store->get("b"), IsOkAndHolds(std::nullopt));
  EXPECT_THAT(store->get("c"), IsOkAndHolds(Optional(std::string("3"))));
}

// Write-behind leaves the files alone until its buffers are written out. A write that fails
// there breaks the store, takes back what reached meta.bin of the batch, and keeps serving
// the batch's values from memory; reopened, the store holds what was written before.
TEST(KVStoreCrash, WriteBehindWritesOnlyWhenAskedAndAFailedWriteIsTakenBack) {
  const KVStoreOptions behind{.sync_writes = false, .write_behind = true};
  for (int failing = 1; failing <= 2; ++failing) {  // the values, then the key entries
    SCOPED_TRACE(failing == 1 ? "data.bin" : "meta.bin");
    MemFileSystem mem;
    FaultFileSystem faulty(mem);
    auto store = open_ok("/w", faulty, behind);
    ASSERT_THAT(store->put("a", "1"), IsOk());
    ASSERT_THAT(store->put("b", "2"), IsOk());
    EXPECT_EQ(mem.contents("/w/data.bin")->size(), 1024u);
    EXPECT_EQ(mem.contents("/w/meta.bin")->size(), 1024u);
    EXPECT_EQ(faulty.writes(), 2u);  // the two headers
    ASSERT_THAT(store->write_pending(), IsOk());
    EXPECT_EQ(faulty.writes(), 4u);
    EXPECT_THAT(store->get("b"), IsOkAndHolds(Optional(std::string("2"))));

    ASSERT_THAT(store->put("c", std::string(5000, 'c')), IsOk());
    faulty.fail_write(failing, /*torn_bytes=*/9);
    EXPECT_THAT(store->write_pending(), IsErrorThat(IsVariant(Tag<Error::IOError>{})));
    faulty.heal();
    EXPECT_EQ(mem.contents("/w/meta.bin")->size(), 1024u + 2 * 15u);
    EXPECT_THAT(store->get("c"), IsOkAndHolds(Optional(std::string(5000, 'c'))));
    EXPECT_THAT(store->put("d", "4"), IsErrorWithText(HasSubstr("refuses writes")));
    EXPECT_THAT(store->sync(), IsErrorWithText(HasSubstr("refuses writes")));
    store.reset();
    store = open_ok("/w", mem);
    EXPECT_THAT(store->get("b"), IsOkAndHolds(Optional(std::string("2"))));
    EXPECT_THAT(store->get("c"), IsOkAndHolds(std::nullopt));
  }
}

TEST(KVStoreCrash, FailedSyncStopsFurtherPuts) {
  MemFileSystem mem;
  FaultFileSystem faulty(mem);
  auto store = open_ok("/f", faulty);
  faulty.fail_sync(1);
  EXPECT_THAT(store->put("a", "1"), IsErrorThat(IsVariant(Tag<Error::IOError>{})));
  faulty.heal();
  EXPECT_THAT(store->put("b", "2"), IsErrorWithText(HasSubstr("refuses writes")));
}

// A child process puts entries on the real disk and reports each acknowledged one through
// a pipe; it is killed mid-stream. Every acknowledged entry must be there after reopening.
// Enough keys written between two syncs move out of memory as soon as the files hold them,
// synced or not: reads, snapshots and key listings agree with a model before and after, and
// a power cut afterwards leaves the store as its last sync did (nothing of what was only
// written, and nothing the in-memory tables pointed at, is seen after the reopen).
TEST(KVStoreCrash, KeysMovedOutBeforeTheirSyncAndAPowerCut) {
  constexpr int kKeys = 6000;  // more than a write-out moves out of memory at once
  const auto key = [](int i) { return "k" + std::to_string(i); };
  MemFileSystem mem;
  std::map<std::string, std::string> synced;
  {
    auto store = open_ok("/p", mem, KVStoreOptions{.sync_writes = false, .write_behind = true});
    for (int i = 0; i < kKeys; ++i) {
      ASSERT_THAT(store->put(key(i), "a" + std::to_string(i)), IsOk());
      synced[key(i)] = "a" + std::to_string(i);
    }
    ASSERT_THAT(store->sync(), IsOk());
    const KVStoreSnapshot before = store->snapshot();
    std::map<std::string, std::string> model = synced;
    for (int round = 0; round < 3; ++round) {
      for (int i = round; i < kKeys + 3000; i += 2) {
        if (i % 3 == 0 && i < kKeys) {
          ASSERT_THAT(store->remove(key(i)), IsOk());
          model.erase(key(i));
        } else {
          const std::string value = "b" + std::to_string(round) + "-" + std::to_string(i);
          ASSERT_THAT(store->put(key(i), value), IsOk());
          model[key(i)] = value;
        }
      }
      ASSERT_THAT(store->write_pending(), IsOk());
      EXPECT_EQ(store->pending_bytes(), 0u);
      // Only after a sync: nothing is written here.
      ASSERT_THAT(store->write_checkpoint(), IsOk());
    }
    for (int i = 0; i < kKeys + 3000; i += 7) {
      const auto it = model.find(key(i));
      EXPECT_THAT(store->get(key(i)),
                  IsOkAndHolds(it == model.end() ? std::nullopt
                                                 : std::optional<std::string>(it->second)))
          << key(i);
      EXPECT_EQ(store->contains(key(i)), it != model.end()) << key(i);
      if (i < kKeys)
        EXPECT_THAT(store->get(key(i), before), IsOkAndHolds(Optional(synced[key(i)])));
    }
    EXPECT_EQ(store->key_count(), model.size());
    auto at_before = store->keys(before);
    ASSERT_THAT(at_before, IsOk());
    EXPECT_EQ(at_before->size(), synced.size());
    mem.drop_unsynced_data();
  }
  auto store = open_ok("/p", mem);
  ASSERT_TRUE(store);
  EXPECT_EQ(store->key_count(), synced.size());
  for (int i = 0; i < kKeys + 3000; i += 5) {
    const auto it = synced.find(key(i));
    EXPECT_THAT(store->get(key(i)), IsOkAndHolds(it == synced.end()
                                                     ? std::nullopt
                                                     : std::optional<std::string>(it->second)))
        << key(i);
  }
  ASSERT_THAT(store->put("after", "cut"), IsOk());
  store.reset();
  store = open_ok("/p", mem);
  EXPECT_THAT(store->get("after"), IsOkAndHolds(Optional(std::string("cut"))));
}

// Synced batches move their keys out of memory at the commit once they are many; a discarded
// batch after that takes back only its own puts.
// A checkpoint of flushed keys holds each key's newest entry: keys written once, and keys
// overwritten or deleted in the same compaction or a later one (across a growth of the
// table too), both in the store that adopts it and in one opened from it.
TEST(KVStore, CheckpointOfFlushedKeysHoldsEachKeysNewestEntry) {
  struct Step {
    int from, to, step;
    std::optional<std::string> value;  // none: a delete
    bool compact;                      // after the step
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"new keys", {{0, 3000, 1, "a", true}, {3000, 5000, 1, "b", true}}},
      {"overwritten later, grown", {{0, 3000, 1, "a", true}, {0, 3000, 1, "b", true}}},
      {"overwritten at once", {{0, 3000, 1, "a", false}, {0, 3000, 3, "b", true}}},
      {"deleted later", {{0, 3000, 1, "a", true}, {0, 3000, 4, std::nullopt, true}}},
      {"deleted, put again",
       {{0, 3000, 1, "a", true}, {0, 3000, 4, std::nullopt, true}, {0, 3000, 8, "c", true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemFileSystem mem;
    std::map<std::string, std::string> model;
    const auto check = [&](KVStore& store) {
      for (int i = 0; i < 5000; ++i) {
        const std::string key = "k" + std::to_string(i);
        const auto it = model.find(key);
        ASSERT_THAT(store.get(key), IsOkAndHolds(it == model.end() ? std::nullopt
                                                                   : std::optional(it->second)))
            << key;
      }
      EXPECT_EQ(store.key_count(), model.size());
    };
    {
      auto store = open_ok("/c", mem);
      for (const Step& step : c.steps) {
        for (int i = step.from; i < step.to; i += step.step) {
          const std::string key = "k" + std::to_string(i);
          if (step.value) {
            ASSERT_THAT(store->put(key, *step.value), IsOk());
            model[key] = *step.value;
          } else {
            ASSERT_THAT(store->remove(key), IsOk());
            model.erase(key);
          }
        }
        if (step.compact) store->compact_written();
      }
      ASSERT_THAT(store->write_checkpoint(), IsOk());
      ASSERT_TRUE(store->opened_from_checkpoint()) << "not adopted";
      check(*store);
    }
    auto store = open_ok("/c", mem);
    EXPECT_TRUE(store->opened_from_checkpoint());
    check(*store);
  }
}

TEST(KVStore, CommittedBatchesMoveManyKeysOutOfMemory) {
  MemFileSystem mem;
  auto store = open_ok("/q", mem);
  store->begin_batch();
  for (int i = 0; i < 5000; ++i) ASSERT_THAT(store->put("k" + std::to_string(i), "1"), IsOk());
  ASSERT_THAT(store->commit_batch(), IsOk());
  const KVStoreSnapshot first = store->snapshot();
  store->begin_batch();
  for (int i = 0; i < 5000; i += 2) ASSERT_THAT(store->put("k" + std::to_string(i), "2"), IsOk());
  store->discard_batch();
  store->begin_batch();
  for (int i = 1; i < 5000; i += 2) ASSERT_THAT(store->remove("k" + std::to_string(i)), IsOk());
  for (int i = 4000; i < 9000; ++i) ASSERT_THAT(store->put("k" + std::to_string(i), "3"), IsOk());
  ASSERT_THAT(store->commit_batch(), IsOk());
  const auto expected = [](int i) -> std::optional<std::string> {
    if (i >= 4000) return "3";
    if (i % 2 == 1) return std::nullopt;
    return "1";
  };
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 9000; i += 3) {
      EXPECT_THAT(store->get("k" + std::to_string(i)), IsOkAndHolds(expected(i))) << i;
      if (round == 0 && i < 5000)
        EXPECT_THAT(store->get("k" + std::to_string(i), first),
                    IsOkAndHolds(Optional(std::string("1"))));
    }
    EXPECT_EQ(store->key_count(), 2000u + 5000u);
    store.reset();
    store = open_ok("/q", mem);
  }
}

TEST(KVStoreCrash, KilledWriterLosesNoAcknowledgedPut) {
  TempDir dir;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(pipe_fds[0]);
      auto store = KVStore::open(dir.path(), KVStoreOptions{.sync_writes = false});
      if (!store) ::_exit(2);
      for (std::uint32_t i = 0;; ++i) {
        std::string key = "r" + std::to_string(round) + "-" + std::to_string(i);
        if (!(*store)->put(key, std::string(i % 300, 'x') + key)) ::_exit(3);
        if (::write(pipe_fds[1], &i, sizeof i) != sizeof i) ::_exit(4);
      }
    }
    ::close(pipe_fds[1]);
    std::uint32_t last = 0;
    std::uint32_t count = 0;
    while (count < 300u * (round + 1) && ::read(pipe_fds[0], &last, sizeof last) == sizeof last) {
      ++count;
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Drain what the child acknowledged before it died.
    while (::read(pipe_fds[0], &last, sizeof last) == sizeof last) ++count;
    ::close(pipe_fds[0]);
    ASSERT_GT(count, 0u);

    auto store = open_ok(dir.path());
    ASSERT_TRUE(store);
    for (std::uint32_t i = 0; i < count; ++i) {
      std::string key = "r" + std::to_string(round) + "-" + std::to_string(i);
      ASSERT_THAT(store->get(key), IsOkAndHolds(Optional(std::string(i % 300, 'x') + key))) << key;
    }
  }
}

}  // namespace
}  // namespace vimo::engine
