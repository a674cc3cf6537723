// Application searches on the engine thread while costly pattern queries (`\w+\w+`-style
// regexps) are sent to the same thread, with and without a search budget: p50 and p99 of the
// application searches, measured from sending the job to its answer, next to the same
// searches with no pattern queries at all.
//
// The index holds 5,000 generated applications with the fields of the applications index; a
// client thread keeps one pattern query queued at all times (sending the next when the
// last answers), as a busy extension would. Rows: `Alone` (no patterns), `BesidePatterns/0`
// (no budget: every pattern runs to its end) and `BesidePatterns/<ms>` (a budget of that
// many milliseconds).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lib/engine/engine.h"
#include "src/extension/built_in/applications/application_index.h"
#include "src/extension/built_in/applications/engine_runtime.h"
#include "tests/support/temp_dir.h"

namespace vimo {
namespace {

namespace apps = extension::applications;
using Clock = std::chrono::steady_clock;

// Each row of results rests on 400 latencies, because every benchmark here is fixed at one
// iteration of kSearches searches.
constexpr int kEntries = 5'000;
constexpr int kSearches = 400;
// A generated name takes two of these words and a number, such as "amber kelp 17", so with 24
// words each one recurs in hundreds of entries.
constexpr const char* kWords[] = {"amber",  "birch",    "cobalt", "delta",  "ember",   "fjord",
                                  "garnet", "harbor",   "indigo", "jasper", "kelp",    "lumen",
                                  "marble", "nectar",   "onyx",   "pepper", "quartz",  "raven",
                                  "studio", "terminal", "viewer", "writer", "browser", "zephyr"};
// Every prefix begins at least one word of kWords ("te" and "ter" both begin "terminal"), so no
// search is for a prefix the names lack. The 400 searches cycle through the eight, 50 times each.
constexpr const char* kPrefixes[] = {"a", "b", "te", "vi", "bro", "ter", "stud", "writ"};
// In both patterns neighbouring repeats accept the same characters, so one word can be split
// between them in many ways: "amber" fits `\w+\w+` in four.
constexpr const char* kPatterns[] = {
    R"({"query": {"regexp": {"app_name_en": "\\w+\\w+"}}, "size": 10})",
    R"({"query": {"regexp": {"app_name_en": "(?:\\w|\\d)+\\w{2,9}"}}, "size": 10})",
};

// The budget is fixed when the engine is built, so each row builds its own index. The generator
// starts from the same seed every time, which gives all rows the same names. Any failure ends the
// program, since a partial index would make the rows incomparable.
std::shared_ptr<engine::Engine> build_index(const std::filesystem::path& root,
                                            engine::SearchBudget budget) {
  engine::Schema schema;
  for (const char* name :
       {"app_name_zh", "app_name_en", "app_name_in_system_lang", "icon_path", "app_alias"}) {
    // The string_view makes this a comparison of text; two plain `const char*` would be compared
    // by address. Only icon_path gets false.
    const bool index = std::string_view(name) != "icon_path";
    if (!schema.add_property(name,
                             engine::PropertyBuilder(engine::FieldType::Text, index, true)
                                 .set_index_options(engine::IndexOptions::DocsAndFreqsAndPositions)
                                 .build()))
      std::abort();
  }
  // The index lives in a temporary directory for one row, so it can do without synced writes.
  auto store = engine::DiskStore::create(root, engine::FileSystem::real(),
                                         engine::KVStoreOptions{.sync_writes = false});
  if (!store) std::abort();
  auto built = engine::EngineBuilder()
                   .set_schema(std::move(schema))
                   .set_document_store(std::shared_ptr<engine::DiskStore>(std::move(*store)))
                   .set_search_budget(budget)
                   .build();
  if (!built) std::abort();
  std::shared_ptr<engine::Engine> engine = std::move(*built);
  std::uint64_t state = 7;
  auto next = [&] {
    // The multiplication wraps modulo 2^64 by design. The low bits of such a generator repeat
    // quickly, so the shift keeps only the upper 31.
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::size_t>(state >> 33);
  };
  for (int i = 0; i < kEntries; ++i) {
    engine::IndexDocument doc;
    doc.key = "/usr/share/applications/app" + std::to_string(i) + ".desktop";
    const std::string name = std::string(kWords[next() % std::size(kWords)]) + " " +
                             kWords[next() % std::size(kWords)] + " " + std::to_string(i);
    doc.fields["app_name_zh"] = engine::FieldValue::text(name);
    doc.fields["app_name_en"] = engine::FieldValue::text(name);
    doc.fields["app_name_in_system_lang"] = engine::FieldValue::text(name);
    doc.fields["icon_path"] = engine::FieldValue::text("/icons/app.png");
    doc.fields["app_alias"] = engine::FieldValue::text("");
    if (!engine->create(doc)) std::abort();
  }
  if (!engine->flush()) std::abort();
  return engine;
}

// Nearest rank over a sorted copy; the caller's order is untouched. For 400 values, p = 0.99 gives
// 0.99 * 399 + 0.5 = 395.51, so index 395, and p = 1.0 gives index 399, the maximum. `values` must
// not be empty, since size() - 1 would wrap.
double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(at, values.size() - 1)];
}

// Runs one job on the engine thread and waits for it.
template <class F>
void run_on(apps::EngineRuntime& runtime, F work) {
  // The job refers to `work` and `done` in this frame, so the function may not return before the
  // job has run. Called from the engine thread itself, it would wait for a job queued behind it.
  std::promise<void> done;
  auto answered = done.get_future();
  // A job that was not accepted would never fulfil the promise, and the wait below would hang;
  // hence the abort.
  if (!runtime.send(apps::make_engine_job("bench", [&](std::any&) {
        work();
        done.set_value();
      })))
    std::abort();
  answered.wait();
}

// The locals are destroyed in reverse order: the runtime goes before the engine its jobs use, and
// the directory goes last.
void measure(benchmark::State& state, bool with_patterns, engine::SearchBudget budget) {
  testing::TempDir dir;
  auto engine = build_index(dir / "index", budget);
  apps::EngineRuntime runtime;
  runtime.start();

  std::atomic<bool> stop{false};
  std::atomic<int> patterns_run{0}, patterns_stopped{0};
  std::atomic<long long> pattern_ns{0};
  std::thread client;
  if (with_patterns) {
    client = std::thread([&] {
      // `stop` is read only between queries, so a pattern already sent still runs to its answer
      // before the thread ends.
      for (std::size_t i = 0; !stop.load(); ++i) {
        run_on(runtime, [&] {
          // Taken inside the job, so the pattern's time leaves out its wait in the queue, unlike
          // the latency of the application searches.
          const auto start = Clock::now();
          auto result = engine::engine_search(*engine, kPatterns[i % std::size(kPatterns)], "p");
          pattern_ns += (Clock::now() - start).count();
          ++patterns_run;
          if (!result) ++patterns_stopped;
        });
      }
    });
  }

  std::vector<double> latencies_ms;
  for (auto _ : state) {
    for (int i = 0; i < kSearches; ++i) {
      // Taken before the job is queued: the time spent behind a running pattern is the very delay
      // to be measured.
      const auto sent = Clock::now();
      bool ok = false;
      run_on(runtime, [&] {
        ok = apps::search_application_index(*engine, kPrefixes[i % std::size(kPrefixes)], {})
                 .has_value();
      });
      if (!ok) state.SkipWithError("application search failed");
      latencies_ms.push_back(
          std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
    }
  }
  // The flag must be set before the join, or the client would go on sending. After the join the
  // pattern counters no longer change.
  stop = true;
  if (client.joinable()) client.join();
  state.counters["p50_ms"] = percentile(latencies_ms, 0.50);
  state.counters["p99_ms"] = percentile(latencies_ms, 0.99);
  state.counters["max_ms"] = percentile(latencies_ms, 1.0);
  if (with_patterns) {
    state.counters["patterns"] = patterns_run.load();
    state.counters["patterns_stopped"] = patterns_stopped.load();
    // Nanoseconds to milliseconds, then per query: 3,000,000 ns over 2 queries give 1.5. With no
    // query finished the mean is 0 instead of a division by zero.
    state.counters["pattern_mean_ms"] =
        patterns_run ? static_cast<double>(pattern_ns.load()) / 1e6 / patterns_run.load() : 0.0;
  }
}

// One iteration is forced, as the library would otherwise call the function again with growing
// counts and build the index each time.
void BM_AppSearchAlone(benchmark::State& state) { measure(state, false, engine::SearchBudget{}); }
BENCHMARK(BM_AppSearchAlone)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_AppSearchBesidePatterns(benchmark::State& state) {
  engine::SearchBudget budget;
  if (state.range(0) == 0) {
    budget.time = std::nullopt;
  } else {
    budget.time = std::chrono::milliseconds(state.range(0));
  }
  measure(state, true, budget);
}
BENCHMARK(BM_AppSearchBesidePatterns)
    ->Arg(0)
    ->Arg(100)
    ->Arg(20)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vimo

BENCHMARK_MAIN();
