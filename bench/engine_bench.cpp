// The search engine's write path and a regexp query over many segments, against SQLite's
// FTS5 index and an RE2 scan of the same terms, measured in the same run.
//
// Documents look like application entries: a title of three words, a description of
// eight, a number and a flag. The engine works on the in-memory file system, so the rows
// measure the engine's own work, not the disk's syncs; FTS5 runs on an in-memory database.
// Load rows create N documents and flush once: their time per document must stay flat as
// N doubles (a write path that moves its whole buffer per document grows linearly).
// Regexp rows search `\w+\w+` on a title field split over S segments.
// Reopen rows open an index directory on the real disk that a bulk load (no sync per put)
// left with N documents created and none flushed, as a killed process leaves it: the open
// replays the write-ahead log and flushes, and its time per document must stay flat as N
// doubles.
#include <benchmark/benchmark.h>
#include <re2/re2.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "lib/engine/engine.h"
#include "lib/engine/test_doubles.h"

namespace {

using namespace vimo::engine;

const std::vector<std::string>& words() {
  static const std::vector<std::string> w = [] {
    std::mt19937 rng(5);
    std::vector<std::string> out;
    for (int i = 0; i < 2000; ++i) {
      std::string word;
      const int length = 3 + static_cast<int>(rng() % 7);
      for (int c = 0; c < length; ++c) word += static_cast<char>('a' + rng() % 26);
      out.push_back(word);
    }
    return out;
  }();
  return w;
}

std::string text_of(std::mt19937& rng, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    if (i > 0) out += ' ';
    out += words()[rng() % words().size()];
  }
  return out;
}

struct Doc {
  std::string title;
  std::string description;
};

std::vector<Doc> documents(int n) {
  std::mt19937 rng(11);
  std::vector<Doc> out;
  for (int i = 0; i < n; ++i) out.push_back({text_of(rng, 3), text_of(rng, 8)});
  return out;
}

Schema bench_schema() {
  Schema schema;
  for (const char* text : {"title", "description"})
    (void)schema.add_property(text, PropertyBuilder(FieldType::Text, true, true).build());
  (void)schema.add_property("rank", PropertyBuilder(FieldType::Integer, true, true).build());
  (void)schema.add_property("enabled", PropertyBuilder(FieldType::Boolean, true, true).build());
  return schema;
}

std::unique_ptr<Engine> open_engine(FileSystem& fs, const std::filesystem::path& root = "/index",
                                    KVStoreOptions options = {}) {
  auto store = DiskStore::create(root, fs, options);
  if (!store) std::abort();
  auto engine = EngineBuilder()
                    .set_schema(bench_schema())
                    .set_document_store(std::shared_ptr<DiskStore>(std::move(*store)))
                    .build();
  if (!engine) std::abort();
  return std::move(*engine);
}

void create(Engine& engine, const Doc& d, int i) {
  IndexDocument doc;
  doc.key = "app" + std::to_string(i);
  doc.fields["title"] = FieldValue::text(d.title);
  doc.fields["description"] = FieldValue::text(d.description);
  doc.fields["rank"] = FieldValue::integer(i);
  doc.fields["enabled"] = FieldValue::boolean(i % 2 == 0);
  if (!engine.create(doc)) std::abort();
}

void BM_EngineLoad(benchmark::State& state) {
  const auto docs = documents(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    MemFileSystem fs;
    auto engine = open_engine(fs);
    for (std::size_t i = 0; i < docs.size(); ++i) create(*engine, docs[i], static_cast<int>(i));
    if (!engine->flush()) std::abort();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_EngineLoad)->Arg(1000)->Arg(2000)->Arg(4000)->Arg(8000)->Unit(benchmark::kMillisecond);

void BM_Fts5Load(benchmark::State& state) {
  const auto docs = documents(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    sqlite3* db = nullptr;
    sqlite3_open(":memory:", &db);
    sqlite3_exec(db, "CREATE VIRTUAL TABLE apps USING fts5(key, title, description)", nullptr,
                 nullptr, nullptr);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO apps VALUES (?, ?, ?)", -1, &insert, nullptr);
    for (std::size_t i = 0; i < docs.size(); ++i) {
      const std::string key = "app" + std::to_string(i);
      sqlite3_bind_text(insert, 1, key.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 2, docs[i].title.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(insert, 3, docs[i].description.c_str(), -1, SQLITE_STATIC);
      if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Fts5Load)->Arg(1000)->Arg(2000)->Arg(4000)->Arg(8000)->Unit(benchmark::kMillisecond);

// The directory a bulk load killed before its flush leaves behind: every creation logged and
// stored (written behind, not synced), no field index flushed.
std::filesystem::path killed_load(int n) {
  namespace fs = std::filesystem;
  const fs::path root =
      fs::temp_directory_path() /
      ("vimo_engine_bench_killed_" + std::to_string(::getpid()) + "_" + std::to_string(n));
  fs::remove_all(root);
  const auto docs = documents(n);
  auto engine = open_engine(FileSystem::real(), root, KVStoreOptions{.sync_writes = false});
  for (std::size_t i = 0; i < docs.size(); ++i) create(*engine, docs[i], static_cast<int>(i));
  return root;  // dropped unflushed: closing writes the stores' buffers, as the kernel keeps
                // a killed process's writes
}

void BM_EngineReopenAfterKilledLoad(benchmark::State& state) {
  namespace fs = std::filesystem;
  const int n = static_cast<int>(state.range(0));
  const fs::path image = killed_load(n);
  const fs::path copy = image.string() + "_open";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(copy);
    fs::copy(image, copy, fs::copy_options::recursive);
    state.ResumeTiming();
    auto engine = open_engine(FileSystem::real(), copy);
    benchmark::DoNotOptimize(engine.get());
  }
  fs::remove_all(copy);
  fs::remove_all(image);
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_EngineReopenAfterKilledLoad)
    ->Arg(10000)
    ->Arg(20000)
    ->Arg(40000)
    ->Arg(80000)
    ->Arg(160000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

constexpr int kDocsPerSegment = 20;

void BM_EngineRegexpOverSegments(benchmark::State& state) {
  const int segments = static_cast<int>(state.range(0));
  const auto docs = documents(segments * kDocsPerSegment);
  MemFileSystem fs;
  auto engine = open_engine(fs);
  for (std::size_t i = 0; i < docs.size(); ++i) {
    create(*engine, docs[i], static_cast<int>(i));
    if ((i + 1) % kDocsPerSegment == 0 && !engine->flush()) std::abort();
  }
  const std::string request = R"({"query": {"regexp": {"title": "\\w+\\w+"}}, "size": 10})";
  for (auto _ : state) {
    auto result = engine_search(*engine, request, "bench");
    if (!result) {
      state.SkipWithError(result.error().to_string().c_str());
      break;
    }
    benchmark::DoNotOptimize(result->total_hits);
  }
}
BENCHMARK(BM_EngineRegexpOverSegments)->Arg(1)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond);

// The peer: RE2 over the distinct title terms of the same documents, once per segment's
// share of them (what a scan of each segment's terms costs).
void BM_Re2ScanOverSegments(benchmark::State& state) {
  const int segments = static_cast<int>(state.range(0));
  const auto docs = documents(segments * kDocsPerSegment);
  std::vector<std::set<std::string>> terms(segments);
  for (std::size_t i = 0; i < docs.size(); ++i) {
    std::string word;
    for (char c : docs[i].title + " ") {
      if (c == ' ') {
        terms[i / kDocsPerSegment].insert(word);
        word.clear();
      } else {
        word += c;
      }
    }
  }
  for (auto _ : state) {
    const RE2 pattern("\\w+\\w+");
    std::size_t matched = 0;
    for (const auto& segment : terms)
      for (const auto& term : segment) matched += RE2::FullMatch(term, pattern);
    benchmark::DoNotOptimize(matched);
  }
}
BENCHMARK(BM_Re2ScanOverSegments)->Arg(1)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
