// Latency of the File Search source over a fixture of 10,000 files: one search as the
// federated search runs it (configuration read, blocking pool, index query, documents
// with icons), by name and by name and contents, with p50 and p99 over the iterations.
// The peer is a plain scan of the same 10,000 names in memory.
//
// By default the files live in a local index in this process (same records and queries
// as the desktop's indexer). With VIMO_BENCH_DESKTOP=1 (bench/file_search_indexer.sh sets
// up the session) the fixture is written under $HOME/Documents/vimo-bench, added to the
// desktop indexer's crawl scope, and searched over the session bus once it is indexed.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "src/extension/built_in/file_search/config.h"
#include "src/extension/built_in/file_search/file_search_source.h"
#include "src/os/file_index/crawl_scope.h"
#include "src/os/file_index/local_file_index.h"
#include "src/settings/memory_kv_store.h"

namespace vimo {
namespace {

namespace fs_ext = extension::file_search;
constexpr int kFiles = 10'000;
constexpr const char* kWords[] = {"amber",   "birch",  "cobalt", "delta",  "ember",  "fjord",
                                  "garnet",  "harbor", "indigo", "jasper", "kelp",   "lumen",
                                  "marble",  "nectar", "onyx",   "pepper", "quartz", "raven",
                                  "saffron", "tundra", "umber",  "velvet", "willow", "zephyr"};
constexpr const char* kExtensions[] = {"txt", "md", "pdf", "png", "cpp"};

struct FixtureFile {
  std::string relative;  // sub-folder and name
  std::string name;
  std::string extension;
  std::string text;  // for txt and md
};

std::vector<FixtureFile> fixture_files() {
  std::vector<FixtureFile> files;
  std::uint64_t state = 42;
  auto next = [&] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::size_t>(state >> 33);
  };
  constexpr std::size_t kWordCount = std::size(kWords);
  for (int i = 0; i < kFiles; ++i) {
    FixtureFile f;
    f.extension = kExtensions[next() % std::size(kExtensions)];
    f.name = std::string(kWords[next() % kWordCount]) + "_" + kWords[next() % kWordCount] + "_" +
             std::to_string(i) + "." + f.extension;
    f.relative = "part" + std::to_string(i % 40) + "/" + f.name;
    if (f.extension == "txt" || f.extension == "md") {
      for (int w = 0; w < 12; ++w) f.text += std::string(kWords[next() % kWordCount]) + " ";
      f.text += "token" + std::to_string(i % 500) + " everywhere";
    }
    files.push_back(std::move(f));
  }
  return files;
}

// The index the source searches, with the fixture in it, and the folder it lies in.
struct Setup {
  std::shared_ptr<const os::FileIndex> index;
  std::string folder;
  std::vector<FixtureFile> files = fixture_files();
};

std::size_t count_named(const os::FileIndex& index, const std::string& folder) {
  auto found = index.find({.text = "_", .folders = {folder}, .limit = 2 * kFiles}, {});
  return found ? found->size() : 0;
}

// The text files whose contents the indexer has read (each holds "everywhere").
std::size_t count_read(const os::FileIndex& index, const std::string& folder) {
  auto found = index.find({.text = "everywhere",
                           .match = os::FileMatch::kNameAndContents,
                           .folders = {folder},
                           .limit = 2 * kFiles},
                          {});
  return found ? found->size() : 0;
}

Setup make_setup() {
  Setup setup;
  if (const char* desktop = std::getenv("VIMO_BENCH_DESKTOP"); desktop && *desktop == '1') {
    const char* home = std::getenv("HOME");
    setup.folder = std::string(home ? home : "") + "/Documents/vimo-bench";
    for (const FixtureFile& f : setup.files) {
      std::filesystem::path path = std::filesystem::path(setup.folder) / f.relative;
      std::filesystem::create_directories(path.parent_path());
      std::ofstream(path) << f.text;
    }
    if (auto scoped = os::add_to_crawl_scope({setup.folder}, {}); !scoped) {
      std::fprintf(stderr, "crawl scope: %s\n", scoped.error().c_str());
      std::exit(1);
    }
    setup.index = os::open_desktop_file_index();
    // Measure once the indexer is done: every name recorded, every text file read.
    const std::size_t texts = static_cast<std::size_t>(
        std::ranges::count_if(setup.files, [](const FixtureFile& f) { return !f.text.empty(); }));
    auto start = std::chrono::steady_clock::now();
    std::size_t indexed = 0;
    std::size_t read = 0;
    while (std::chrono::steady_clock::now() - start < std::chrono::minutes(10)) {
      indexed = count_named(*setup.index, setup.folder);
      read = indexed >= kFiles ? count_read(*setup.index, setup.folder) : 0;
      if (indexed >= kFiles && read >= texts) break;
      std::this_thread::sleep_for(std::chrono::seconds(2));
    }
    std::fprintf(stderr, "desktop indexer: %zu of %d files, %zu of %zu texts after %.1f s\n",
                 indexed, kFiles, read, texts,
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    return setup;
  }
  setup.folder = "/bench/home/Documents/vimo-bench";
  auto local = os::LocalFileIndex::create();
  if (!local) std::exit(1);
  std::vector<os::LocalFile> records;
  for (const FixtureFile& f : setup.files) {
    std::optional<std::string> text;
    if (!f.text.empty()) text = f.text;
    records.push_back({setup.folder + "/" + f.relative, "text/plain", text});
  }
  if (!(*local)->add(records)) std::exit(1);
  setup.index = std::move(*local);
  return setup;
}

Setup& shared_setup() {
  static Setup setup = make_setup();
  return setup;
}

// The texts searched, in turn: a name prefix, a part of a name, a word found in no name,
// a word of the contents.
const std::vector<std::string> kQueries = {"quar", "per_1", "nothinglikeit", "token42"};

void report_percentiles(benchmark::State& state, std::vector<double>& micros) {
  if (micros.empty()) return;
  std::sort(micros.begin(), micros.end());
  auto at = [&](double q) { return micros[static_cast<std::size_t>(q * (micros.size() - 1))]; };
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
}

void BM_FileSearchSource(benchmark::State& state, fs_ext::SearchBy search_by) {
  Setup& setup = shared_setup();
  runtime::Runtime runtime(2, 2);
  settings::MemoryKvStores stores;
  if (!fs_ext::store_file_search_config(stores, {{setup.folder}, {}, {}, search_by})) {
    state.SkipWithError("cannot store the configuration");
    return;
  }
  auto source = std::make_shared<fs_ext::FileSearchSource>(runtime, stores, setup.index);
  std::vector<double> micros;
  std::size_t i = 0;
  std::size_t hits = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    auto response =
        boost::asio::co_spawn(runtime.executor(),
                              source->search({0, 10, {{"query", kQueries[i++ % kQueries.size()]}}}),
                              boost::asio::use_future)
            .get();
    micros.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count());
    if (!response) {
      state.SkipWithError(response.error().to_string().c_str());
      break;
    }
    hits += response->hits.size();
  }
  state.counters["hits_per_search"] =
      micros.empty() ? 0.0 : static_cast<double>(hits) / static_cast<double>(micros.size());
  report_percentiles(state, micros);
  runtime.shutdown();
}
BENCHMARK_CAPTURE(BM_FileSearchSource, name, fs_ext::SearchBy::kName)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FileSearchSource, name_and_contents, fs_ext::SearchBy::kNameAndContents)
    ->Unit(benchmark::kMillisecond);

// The index's query alone, without the source around it.
void BM_IndexFind(benchmark::State& state, os::FileMatch match) {
  Setup& setup = shared_setup();
  std::vector<double> micros;
  std::size_t i = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    auto found = setup.index->find({.text = kQueries[i++ % kQueries.size()],
                                    .match = match,
                                    .folders = {setup.folder},
                                    .limit = 10},
                                   {});
    micros.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count());
    if (!found) {
      state.SkipWithError(found.error().c_str());
      break;
    }
  }
  report_percentiles(state, micros);
}
BENCHMARK_CAPTURE(BM_IndexFind, name, os::FileMatch::kName)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_IndexFind, name_and_contents, os::FileMatch::kNameAndContents)
    ->Unit(benchmark::kMillisecond);

// The peer: a case-insensitive substring scan over the names held in memory.
void BM_PlainScanOfNames(benchmark::State& state) {
  std::vector<std::string> names;
  for (const FixtureFile& f : shared_setup().files) names.push_back(f.name);
  std::vector<double> micros;
  std::size_t i = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    const std::string& text = kQueries[i++ % kQueries.size()];
    std::size_t found = 0;
    for (const std::string& name : names) {
      auto match = std::search(name.begin(), name.end(), text.begin(), text.end(),
                               [](char a, char b) { return std::tolower(a) == std::tolower(b); });
      found += match != name.end();
    }
    benchmark::DoNotOptimize(found);
    micros.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count());
  }
  report_percentiles(state, micros);
}
BENCHMARK(BM_PlainScanOfNames)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vimo

BENCHMARK_MAIN();
