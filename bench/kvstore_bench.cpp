// Key-value store puts and gets against LMDB, measured in the same run.
//
// Each pair of benchmarks does the same work: puts of 16-byte keys with 100-byte values,
// one transaction per put for LMDB (the store has no batches), with and without syncing
// to stable storage; and random gets of existing keys. Compare the rows of a pair.
#include <benchmark/benchmark.h>
#include <lmdb.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "lib/engine/engine.h"

namespace {

namespace fs = std::filesystem;
using vimo::engine::KVStore;
using vimo::engine::KVStoreOptions;

// Number of keys both get benchmarks store before timing; their random reads draw from the same
// range, so each one hits.
constexpr int kGetKeys = 100000;

// Removes what an earlier call with the same name left, so each run starts from an empty
// directory. The process id keeps two benchmark processes apart.
fs::path fresh_dir(const char* name) {
  fs::path dir = fs::temp_directory_path() /
                 (std::string("vimo-kvbench-") + name + "-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// Multiplying by an odd number modulo 2^64 maps distinct i to distinct keys, while neighbouring i
// land far apart in key order. 0 gives sixteen zeros and 1 gives 9e3779b97f4a7c15. The buffer
// holds 16 hex digits and the terminator.
std::string key_of(std::uint64_t i) {
  char buffer[17];
  std::snprintf(buffer, sizeof buffer, "%016llx",
                static_cast<unsigned long long>(i * 0x9E3779B97F4A7C15ull));
  return buffer;
}

const std::string kValue(100, 'v');

// Any non-zero code ends the process, a key not found included, so a failed call cannot pass as a
// fast one.
void check(int rc) {
  if (rc != 0) {
    std::fprintf(stderr, "lmdb: %s\n", mdb_strerror(rc));
    std::abort();
  }
}

// Owns an LMDB environment and its directory from construction to destruction.
struct Lmdb {
  MDB_env* env = nullptr;
  MDB_dbi dbi = 0;
  fs::path dir;
  Lmdb(const char* name, bool sync) : dir(fresh_dir(name)) {
    check(mdb_env_create(&env));
    // The map size caps how large the database can grow, here 4 GiB; puts beyond it fail. It is
    // set before the environment is opened.
    check(mdb_env_set_mapsize(env, std::size_t{4} << 30));
    // With no flags each commit flushes to disk; MDB_NOSYNC leaves the flushing to the operating
    // system.
    check(mdb_env_open(env, dir.c_str(), sync ? 0 : MDB_NOSYNC, 0644));
    MDB_txn* txn;
    check(mdb_txn_begin(env, nullptr, 0, &txn));
    // A null name selects the unnamed main database, which needs no limit on named databases to be
    // configured. Once this transaction commits, later ones can use the handle.
    check(mdb_dbi_open(txn, nullptr, 0, &dbi));
    check(mdb_txn_commit(txn));
  }
  ~Lmdb() {
    // The environment is closed before its files are deleted.
    mdb_env_close(env);
    fs::remove_all(dir);
  }
  void put(const std::string& key, const std::string& value) {
    MDB_txn* txn;
    check(mdb_txn_begin(env, nullptr, 0, &txn));
    // MDB_val has no const form, hence the casts; mdb_put only reads through these pointers.
    MDB_val k{key.size(), const_cast<char*>(key.data())};
    MDB_val v{value.size(), const_cast<char*>(value.data())};
    check(mdb_put(txn, dbi, &k, &v, 0));
    check(mdb_txn_commit(txn));
  }
  std::size_t get(const std::string& key, MDB_txn* txn) {
    MDB_val k{key.size(), const_cast<char*>(key.data())};
    MDB_val v;
    if (mdb_get(txn, dbi, &k, &v) != 0) return 0;
    return v.mv_size;
  }
};

void BM_KVStorePut(benchmark::State& state) {
  bool sync = state.range(0) != 0;
  fs::path dir = fresh_dir("put");
  {
    // The inner block destroys the store before its directory is removed below.
    auto store = KVStore::open(dir, KVStoreOptions{.sync_writes = sync});
    if (!store) std::abort();
    std::uint64_t i = 0;
    for (auto _ : state) {
      if (!(*store)->put(key_of(i++), kValue)) std::abort();
    }
    state.SetItemsProcessed(state.iterations());
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_KVStorePut)->Arg(0)->Arg(1)->ArgName("sync");

void BM_LmdbPut(benchmark::State& state) {
  Lmdb db("lmdb-put", state.range(0) != 0);
  std::uint64_t i = 0;
  for (auto _ : state) db.put(key_of(i++), kValue);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LmdbPut)->Arg(0)->Arg(1)->ArgName("sync");

void BM_KVStoreGet(benchmark::State& state) {
  fs::path dir = fresh_dir("get");
  {
    auto store = KVStore::open(dir, KVStoreOptions{.sync_writes = false});
    if (!store) std::abort();
    for (int i = 0; i < kGetKeys; ++i) {
      if (!(*store)->put(key_of(i), kValue)) std::abort();
    }
    // The fixed seed gives both get benchmarks the same sequence of keys.
    std::mt19937_64 random(42);
    std::size_t bytes = 0;
    for (auto _ : state) {
      auto value = (*store)->get(key_of(random() % kGetKeys));
      // The first test catches a failed read, the second a missing key; every key drawn was stored
      // above, so neither is expected.
      if (!value || !*value) std::abort();
      bytes += (*value)->size();
    }
    benchmark::DoNotOptimize(bytes);
    state.SetItemsProcessed(state.iterations());
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_KVStoreGet);

void BM_LmdbGet(benchmark::State& state) {
  Lmdb db("lmdb-get", false);
  {
    MDB_txn* txn;
    // The untimed load puts all keys in one transaction, unlike the measured puts, which commit
    // one by one.
    check(mdb_txn_begin(db.env, nullptr, 0, &txn));
    for (int i = 0; i < kGetKeys; ++i) {
      std::string key = key_of(i);
      MDB_val k{key.size(), key.data()};
      MDB_val v{kValue.size(), const_cast<char*>(kValue.data())};
      check(mdb_put(txn, db.dbi, &k, &v, 0));
    }
    check(mdb_txn_commit(txn));
  }
  std::mt19937_64 random(42);
  std::size_t bytes = 0;
  for (auto _ : state) {
    // One read transaction per get, like a store get outside any batch; the value is
    // copied out as the store's get returns an owned copy.
    MDB_txn* txn;
    check(mdb_txn_begin(db.env, nullptr, MDB_RDONLY, &txn));
    std::string key = key_of(random() % kGetKeys);
    MDB_val k{key.size(), key.data()};
    MDB_val v;
    check(mdb_get(txn, db.dbi, &k, &v));
    // The value points into LMDB's memory map and is valid only while the transaction is open, so
    // the copy must come before the abort.
    std::string copy(static_cast<const char*>(v.mv_data), v.mv_size);
    bytes += copy.size();
    // Aborting a read-only transaction just releases its snapshot; there is nothing to roll back.
    mdb_txn_abort(txn);
  }
  benchmark::DoNotOptimize(bytes);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LmdbGet);

}  // namespace

BENCHMARK_MAIN();
