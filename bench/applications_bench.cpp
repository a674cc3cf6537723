// The applications source over 5,000 generated desktop entries with English and Chinese
// names: the full index build (discovery, icon lookups, index writes, flush), a re-index
// while the old index serves, and `query_vimo_fusion` through the dispatcher (command
// in, reply out) for 1-4 letter prefixes with the calculator and applications sources,
// with p50 and p99 over the iterations. The memory the engine holds for the index is
// reported as the growth of the resident set when it is opened. The peer of the search
// is a plain prefix scan of the same names in memory.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include <unistd.h>

#include "src/extension/built_in/applications/app.h"
#include "src/extension/built_in/applications/application_index.h"
#include "src/extension/built_in/applications/applications.h"
#include "src/extension/built_in/calculator/calculator_source.h"
#include "src/lib/testing/test_core.h"
#include "src/os/icons/icons.h"
#include "src/shell/host/memory_autostart.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace vimo {
namespace {

namespace fs = std::filesystem;
namespace apps = extension::applications;

constexpr int kEntries = 5'000;
// Entry names pair two of these 24 words, and each word also gets an icon file. The prefixes below
// depend on them: "b" starts birch and browser, "te" and "ter" start terminal, so changing a word
// changes how many names a query hits.
constexpr const char* kWords[] = {"amber",  "birch",   "cobalt", "delta",  "ember",   "fjord",
                                  "garnet", "harbor",  "indigo", "jasper", "kelp",    "lumen",
                                  "marble", "nectar",  "onyx",   "pepper", "quartz",  "raven",
                                  "studio", "terminal", "viewer", "writer", "browser", "zephyr"};
constexpr const char* kHan[] = {"文", "件", "编", "辑", "器", "浏", "览", "音", "乐", "图",
                                "片", "视", "频", "邮", "箱", "计", "算", "终", "端", "设"};
constexpr const char* kPrefixes[] = {"a", "b", "te", "vi", "bro", "ter", "stud", "writ",
                                     "编", "浏览"};

class NoEvents : public EventSink {
 public:
  void emit(std::string_view, json::Value) override {}
};

// Filled as a side effect of the first fixture() call, so code that reads it has to call fixture()
// first. Holds the English names in index order.
std::vector<std::string> g_names;

// The fixture: entries under <root>/share/applications, one icon per entry name class in
// hicolor, written once per process.
const testing::TempDir& fixture() {
  // Both statics are initialised on the first call and in this order, so the directory exists
  // before the lambda writes into it. Later calls return the same directory without writing.
  static testing::TempDir dir;
  static bool written = [] {
    fs::path share = dir / "share";
    fs::create_directories(share / "applications");
    fs::create_directories(share / "icons/hicolor/48x48/apps");
    std::ofstream(share / "icons/hicolor/index.theme")
        << "[Icon Theme]\nDirectories=48x48/apps\n[48x48/apps]\nSize=48\n";
    for (const char* w : kWords) {
      std::ofstream(share / "icons/hicolor/48x48/apps" / (std::string(w) + ".png")) << "png";
    }
    // A linear congruential generator with a fixed seed yields the same entries in every run. The
    // low bits of such a generator repeat after short periods, so next() keeps just the upper 31
    // of the 64 bits.
    std::uint64_t state = 7;
    auto next = [&] {
      state = state * 6364136223846793005ULL + 1442695040888963407ULL;
      return static_cast<std::size_t>(state >> 33);
    };
    for (int i = 0; i < kEntries; ++i) {
      std::string a = kWords[next() % std::size(kWords)];
      std::string b = kWords[next() % std::size(kWords)];
      std::string name = a + " " + b + " " + std::to_string(i);
      std::string zh = std::string(kHan[next() % std::size(kHan)]) + kHan[next() % std::size(kHan)] +
                       kHan[next() % std::size(kHan)] + std::to_string(i);
      g_names.push_back(name);
      // Every tenth entry, 500 of the 5,000, names an icon without a file, so the lookup also
      // takes its miss path; the others name the PNG of their first word.
      std::ofstream(share / "applications" / ("app" + std::to_string(i) + ".desktop"))
          << "[Desktop Entry]\nType=Application\nName=" << name << "\nName[zh_CN]=" << zh
          << "\nExec=app" << i << "\nIcon=" << (i % 10 == 0 ? "no-such-icon" : a) << "\n";
    }
    return true;
  }();
  (void)written;
  return dir;
}

// The benchmarks share the entries and icons through XDG_DATA_DIRS, while data_home is the
// caller's own directory, which keeps the data written there apart. Call it before anything that
// resolves these paths.
void point_environment_at_fixture(testing::ScopedEnv& env, const fs::path& data_home) {
  const auto& dir = fixture();
  env.set("HOME", (dir / "home").string());
  env.set("XDG_DATA_HOME", data_home.string());
  env.set("XDG_CONFIG_HOME", (dir / "home/config").string());
  env.set("XDG_DATA_DIRS", (dir / "share").string());
}

// The second field of statm counts resident pages, which are scaled by the page size in KiB: 1,000
// pages of 4,096 bytes give 4,000 KiB. An unreadable file gives 0.
long resident_kib() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

void BM_FullIndexBuild(benchmark::State& state) {
  testing::TempDir home;
  testing::ScopedEnv env;
  point_environment_at_fixture(env, home / "data");
  settings::MemoryKvStores stores;
  apps::EngineRuntime engine;
  engine.start();
  if (!apps::prepare_application_stores(stores, apps::default_app_search_paths())) {
    state.SkipWithError("stores");
    return;
  }
  bool first = true;
  long grew = 0;
  for (auto _ : state) {
    // Without this, passes after the first could find their icons in the cache and would time
    // fewer lookups.
    os::clear_icon_cache();
    long before = resident_kib();
    auto done = apps::index_applications_blocking(engine, stores, /*rebuild=*/!first);
    // Just the first pass builds with nothing in place. The other four pass rebuild=true and start
    // with an index already held, so their growth would not show its full size.
    if (first) grew = resident_kib() - before;
    first = false;
    if (!done) state.SkipWithError(done.error().c_str());
  }
  state.counters["entries"] = kEntries;
  state.counters["first_build_rss_growth_MiB"] = static_cast<double>(grew) / 1024.0;
}
BENCHMARK(BM_FullIndexBuild)->Unit(benchmark::kMillisecond)->Iterations(5);

// Discovery, names and icon lookups of the 5,000 entries, without the index writes.
void BM_CollectApplications(benchmark::State& state) {
  testing::TempDir home;
  testing::ScopedEnv env;
  point_environment_at_fixture(env, home / "data");
  settings::MemoryKvStores stores;
  (void)apps::prepare_application_stores(stores, apps::default_app_search_paths());
  for (auto _ : state) {
    os::clear_icon_cache();
    // A name before :: is looked up among namespaces and types, so apps:: still means the alias
    // although the new variable has the same name. The size check turns a single lost or doubled
    // entry into a failed run.
    auto apps = apps::collect_applications(stores);
    if (!apps || apps->size() != kEntries) state.SkipWithError("discovery");
  }
}
BENCHMARK(BM_CollectApplications)->Unit(benchmark::kMillisecond)->Iterations(3);

// Opening the stored index at a start: what the engine holds for 5,000 entries.
void BM_OpenStoredIndex(benchmark::State& state) {
  testing::TempDir home;
  testing::ScopedEnv env;
  point_environment_at_fixture(env, home / "data");
  settings::MemoryKvStores stores;
  (void)apps::prepare_application_stores(stores, apps::default_app_search_paths());
  {
    // The builder is destroyed at the end of this block, so no second engine is alive while the
    // loop measures opening.
    apps::EngineRuntime builder;
    builder.start();
    (void)apps::index_applications_blocking(builder, stores, false);
  }
  long grew = 0;
  for (auto _ : state) {
    apps::EngineRuntime engine;
    engine.start();
    long before = resident_kib();
    auto done = apps::index_applications_blocking(engine, stores, false);
    grew = resident_kib() - before;
    if (!done) state.SkipWithError(done.error().c_str());
  }
  state.counters["engine_rss_MiB"] = static_cast<double>(grew) / 1024.0;
}
BENCHMARK(BM_OpenStoredIndex)->Unit(benchmark::kMillisecond)->Iterations(3);

// query_vimo_fusion through the dispatcher, the applications index built and the
// calculator registered, as after the set-up.
void BM_QueryFusion(benchmark::State& state) {
  testing::TempDir home;
  testing::ScopedEnv env;
  point_environment_at_fixture(env, home / "data");
  testing::TestCore core;
  core.search_sources.register_source(
      std::make_shared<extension::calculator::CalculatorSource>(core.runtime));
  NoEvents events;
  shell::MemoryAutostart autostart;
  dispatch::Dispatcher dispatcher = core.dispatcher(events, autostart);
  // Turns the callback interface into a blocking call. The callback refers to a promise on this
  // stack frame, which works because the frame waits in get() until the reply is set. The
  // dispatcher has to reply exactly once: without a reply get() waits for good, and a second
  // set_value would throw.
  auto call = [&](std::string_view name, json::Value args) {
    std::promise<dispatch::Reply> replied;
    dispatcher.invoke(name, std::move(args),
                      [&](dispatch::Reply reply) { replied.set_value(std::move(reply)); });
    return replied.get_future().get();
  };
  if (!call("backend_setup", json::Object{{"appLang", "en"}}).ok) {
    state.SkipWithError("set-up failed");
    return;
  }
  std::vector<double> micros;
  std::size_t i = 0;
  for (auto _ : state) {
    const char* prefix = kPrefixes[i++ % std::size(kPrefixes)];
    json::Value args = json::Object{{"from", 0},
                                    {"size", 10},
                                    {"queryTimeout", 3000},
                                    {"queryStrings", json::Object{{"query", prefix}}}};
    // The arguments are built before the clock is read, so the percentiles cover invoke to reply,
    // while the library's own time also includes building the JSON.
    auto start = std::chrono::steady_clock::now();
    dispatch::Reply reply = call("query_vimo_fusion", std::move(args));
    micros.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count());
    if (!reply.ok) state.SkipWithError("search failed");
  }
  std::sort(micros.begin(), micros.end());
  // The fixed 2,000 iterations give 200 samples per prefix. After sorting, p50 is element 1,000
  // and p99 is element 2000 * 99 / 100 = 1,980, which leaves 19 slower samples above it.
  state.counters["p50_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[micros.size() * 99 / 100];
}
BENCHMARK(BM_QueryFusion)->Unit(benchmark::kMicrosecond)->Iterations(2000);

// The peer: a prefix scan of the 5,000 names in memory, lower-cased on the fly.
void BM_PlainPrefixScan(benchmark::State& state) {
  fixture();
  std::size_t i = 0;
  for (auto _ : state) {
    std::string prefix = kPrefixes[i++ % std::size(kPrefixes)];
    int found = 0;
    for (const auto& name : g_names) {
      std::string lower = name;
      std::transform(lower.begin(), lower.end(), lower.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      // Tries the prefix at the start of each word: position 0, then one past each space. In
      // "amber birch 12" the starts are 0, 6 and 12, so "b" matches at 6. The break counts a name
      // once even if several words match.
      for (std::size_t at = 0; at != std::string::npos; at = lower.find(' ', at + 1)) {
        std::size_t from = at == 0 ? 0 : at + 1;
        if (lower.compare(from, prefix.size(), prefix) == 0) {
          ++found;
          break;
        }
      }
    }
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_PlainPrefixScan)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vimo

BENCHMARK_MAIN();
