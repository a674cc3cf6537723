// The in-memory BKD tree against a sorted std::vector with binary search and SQLite's
// B-tree index on an integer column, measured in the same run.
//
// Every row works on the same 1M points (random i64 keys in [0, 10^9), one document each).
// Insert rows build the whole structure; range rows run random ranges that each hold about
// 1000 points and count the matching documents. The tree is measured with the capacities
// the engine uses (512 blocks of 65535 entries: 1M points stay in one leaf) and with small
// leaves (8 blocks of 1024 entries), where the pruning walk does the work. Compare rows of
// the same kind.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <span>
#include <utility>
#include <vector>

#include "lib/engine/bkd_tree.h"

namespace {

using vimo::engine::MutableBkdTree;

constexpr std::size_t kPoints = 1'000'000;
constexpr std::int64_t kKeySpace = 1'000'000'000;
constexpr std::int64_t kRangeWidth = kKeySpace / 1000;  // ~1000 points per range

// Generated once, on the first call, from a fixed seed, so the structures all hold the same
// points. A key can occur more than once: a million draws from a billion values give about 500
// repeated pairs, so entries are told apart by document number.
const std::vector<std::int64_t>& keys() {
  static const std::vector<std::int64_t> k = [] {
    std::mt19937_64 rng(42);
    std::uniform_int_distribution<std::int64_t> d(0, kKeySpace - 1);
    std::vector<std::int64_t> v(kPoints);
    for (auto& x : v) x = d(rng);
    return v;
  }();
  return k;
}

std::vector<std::int64_t> range_starts() {
  std::mt19937_64 rng(7);
  // The distribution includes both ends, so the last possible start is 999,000,000 and its range
  // ends exactly at the key space's limit. No range is cut short, and the fixed seed gives each
  // range row the same queries.
  std::uniform_int_distribution<std::int64_t> d(0, kKeySpace - kRangeWidth);
  std::vector<std::int64_t> v(1024);
  for (auto& x : v) x = d(rng);
  return v;
}

// Inserts the keys in drawn, unsorted order with the position as document number, and aborts on a
// failed insert so that an incomplete tree is never timed. With 8 blocks of 1,024 entries a leaf
// holds at most 8,192, so a million points need more than 122 leaves.
MutableBkdTree<std::int64_t> build_tree(std::uint64_t leaf_capacity, std::uint64_t block_capacity) {
  auto tree = vimo::engine::mutable_bkd_new<std::int64_t>(1, leaf_capacity, block_capacity);
  const auto& k = keys();
  for (std::size_t i = 0; i < k.size(); ++i) {
    const std::int64_t point[1] = {k[i]};
    if (!mutable_bkd_insert(tree, std::span<const std::int64_t>(point),
                            static_cast<std::uint32_t>(i))) {
      std::abort();
    }
  }
  return tree;
}

using Entry = std::pair<std::int64_t, std::uint32_t>;

// Pairs sort by key and then by document, so Entry{k, 0} is the smallest entry a key k can have.
// The range search relies on this to find the first entry of a key.
std::vector<Entry> build_vector() {
  const auto& k = keys();
  std::vector<Entry> v;
  v.reserve(k.size());
  for (std::size_t i = 0; i < k.size(); ++i) v.emplace_back(k[i], static_cast<std::uint32_t>(i));
  std::sort(v.begin(), v.end());
  return v;
}

// Stepping an insert reports success as SQLITE_DONE, so the expected code can be given.
void check(int rc, int want = SQLITE_OK) {
  if (rc != want) std::abort();
}

sqlite3* build_sqlite() {
  sqlite3* db = nullptr;
  check(sqlite3_open(":memory:", &db));
  // The index exists before the rows, so each insert pays for updating it, as in the tree. The
  // single transaction avoids a commit per row.
  check(sqlite3_exec(db,
                     "CREATE TABLE t(k INTEGER, doc INTEGER); CREATE INDEX tk ON t(k);"
                     "BEGIN;",
                     nullptr, nullptr, nullptr));
  sqlite3_stmt* insert = nullptr;
  check(sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?)", -1, &insert, nullptr));
  const auto& k = keys();
  for (std::size_t i = 0; i < k.size(); ++i) {
    sqlite3_bind_int64(insert, 1, k[i]);
    sqlite3_bind_int64(insert, 2, static_cast<sqlite3_int64>(i));
    check(sqlite3_step(insert), SQLITE_DONE);
    sqlite3_reset(insert);
  }
  // A connection with an unfinalized statement refuses sqlite3_close, so this has to happen before
  // the handle is returned.
  sqlite3_finalize(insert);
  check(sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr));
  return db;
}

void BM_Insert_BkdEngineCapacities(benchmark::State& state) {
  // Generates the keys before the timed loop; otherwise the first build would include drawing a
  // million numbers.
  keys();
  for (auto _ : state) benchmark::DoNotOptimize(build_tree(512, 65535));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kPoints));
}
void BM_Insert_BkdSmallLeaves(benchmark::State& state) {
  keys();
  for (auto _ : state) benchmark::DoNotOptimize(build_tree(8, 1024));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kPoints));
}
void BM_Insert_SortedVector(benchmark::State& state) {
  keys();
  for (auto _ : state) benchmark::DoNotOptimize(build_vector());
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kPoints));
}
void BM_Insert_SqliteIndex(benchmark::State& state) {
  keys();
  for (auto _ : state) sqlite3_close(build_sqlite());
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kPoints));
}

// The two flags include the lower bound and exclude the upper one, the same half-open range as in
// the vector and SQLite rows. The callback adds the size of each entry's document set, so repeated
// keys count in full. A hits_per_query far from 1,000 means that the walk loses or repeats points.
void run_tree_ranges(benchmark::State& state, const MutableBkdTree<std::int64_t>& tree) {
  const auto starts = range_starts();
  std::size_t i = 0;
  std::size_t hits = 0;
  for (auto _ : state) {
    const std::int64_t lo = starts[i++ % starts.size()];
    std::size_t n = 0;
    auto status = tree.for_each_in_range(vimo::engine::bkd_query_point(lo),
                                         vimo::engine::bkd_query_point(lo + kRangeWidth), true,
                                         false, [&n](const auto& e) { n += e.doc_ids->size(); });
    if (!status) std::abort();
    hits += n;
  }
  state.counters["hits_per_query"] =
      static_cast<double>(hits) / static_cast<double>(state.iterations());
}

void BM_Range_BkdEngineCapacities(benchmark::State& state) {
  // Static because the library may call this function several times with growing iteration counts;
  // the tree is then built once, outside the timed loop.
  static const auto tree = build_tree(512, 65535);
  run_tree_ranges(state, tree);
}
void BM_Range_BkdSmallLeaves(benchmark::State& state) {
  static const auto tree = build_tree(8, 1024);
  run_tree_ranges(state, tree);
}
void BM_Range_SortedVector(benchmark::State& state) {
  static const auto v = build_vector();
  const auto starts = range_starts();
  std::size_t i = 0;
  for (auto _ : state) {
    const std::int64_t lo = starts[i++ % starts.size()];
    auto first = std::lower_bound(v.begin(), v.end(), Entry{lo, 0});
    auto last = std::lower_bound(first, v.end(), Entry{lo + kRangeWidth, 0});
    std::size_t n = 0;
    // True for each entry, as documents stay below a million, so n is the number of matches. The
    // test makes the loop read every entry, where last - first would give the count without
    // visiting them.
    for (auto it = first; it != last; ++it) n += it->second != UINT32_MAX;
    benchmark::DoNotOptimize(n);
  }
}
void BM_Range_SqliteIndex(benchmark::State& state) {
  static sqlite3* db = build_sqlite();
  sqlite3_stmt* query = nullptr;
  // The index holds k and the row id but not doc, so a match found through it also costs a read of
  // the table row.
  check(sqlite3_prepare_v2(db, "SELECT doc FROM t WHERE k >= ? AND k < ?", -1, &query, nullptr));
  const auto starts = range_starts();
  std::size_t i = 0;
  for (auto _ : state) {
    const std::int64_t lo = starts[i++ % starts.size()];
    sqlite3_bind_int64(query, 1, lo);
    sqlite3_bind_int64(query, 2, lo + kRangeWidth);
    std::size_t n = 0;
    while (sqlite3_step(query) == SQLITE_ROW) n += sqlite3_column_int64(query, 0) >= 0;
    // Bindings cannot be changed on a statement that has been stepped until it is reset, so the
    // next query depends on this.
    sqlite3_reset(query);
    benchmark::DoNotOptimize(n);
  }
  sqlite3_finalize(query);
}

BENCHMARK(BM_Insert_BkdEngineCapacities)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Insert_BkdSmallLeaves)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Insert_SortedVector)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Insert_SqliteIndex)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Range_BkdEngineCapacities)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Range_BkdSmallLeaves)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Range_SortedVector)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Range_SqliteIndex)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
