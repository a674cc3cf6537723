// Reading a ~10 MB JSON document: the DOM reader (json::parse), the typed reader of the
// record binding (json::from_text), and, as the yardstick, a plain byte scan that only counts
// structural characters. When a mainstream DOM parser's header is available it is measured in
// the same run (nlohmann-json), so its figure is comparable.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/json/binding.h"
#include "lib/json/reader.h"

#if __has_include(<nlohmann/json.hpp>)
#include <nlohmann/json.hpp>
// Switches on the peer benchmark further down; without the header the other three still build and
// run.
#define VIMO_BENCH_HAS_NLOHMANN 1
#endif

namespace {

// One element of the document's array. The generated text also holds an "extra" object with no
// counterpart here, so the typed read has to get past a member it does not store.
struct Entry {
  std::string id;
  std::optional<std::string> title;
  std::optional<std::int64_t> size;
  std::optional<std::vector<std::string>> tags;
  double score = 0;
  bool enabled = true;
};
// The parameter carries only a type. Because Entry is its template argument, argument-dependent
// lookup can find this overload even though it sits in an unnamed namespace.
constexpr auto json_record(std::type_identity<Entry>) {
  using vimo::json::field;
  return vimo::json::record<Entry>("struct Entry", field("id", &Entry::id),
                                   field("title", &Entry::title), field("size", &Entry::size),
                                   field("tags", &Entry::tags), field("score", &Entry::score),
                                   field("enabled", &Entry::enabled).defaulted());
}

// Built on the first call and kept for the whole run, so every benchmark reads the same bytes.
// Callers fetch it before their timed loop, which keeps the building out of the figures.
const std::string& document() {
  static const std::string doc = [] {
    std::string s = "[";
    // The size is tested before an entry is added, so the text ends less than one entry past
    // 10,000,000 bytes. For i = 2 the entry has id "entry-2", size 74 and score 2.25.
    for (int i = 0; s.size() < 10'000'000; ++i) {
      if (i) s += ',';
      s +=
          R"({"id":"entry-)" + std::to_string(i) + R"(","title":"A title with \"escapes\" and é",)";
      s += R"("size":)" + std::to_string(i * 37) + R"(,"tags":["alpha","beta","gamma"],)";
      s += R"("score":)" + std::to_string(i) + R"(.25,"enabled":true,"extra":{"nested":[1,2,3]}})";
    }
    return s + "]";
  }();
  return doc;
}

void BM_PlainScan(benchmark::State& state) {
  const std::string& doc = document();
  for (auto _ : state) {
    std::size_t structural = 0;
    // Each comparison gives 0 or 1, and the non-short-circuit | evaluates all five for every byte.
    // Strings are not tracked, so a quote inside a title counts too.
    for (char c : doc) structural += (c == '{') | (c == '[') | (c == ':') | (c == ',') | (c == '"');
    benchmark::DoNotOptimize(structural);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_PlainScan)->Unit(benchmark::kMillisecond);

void BM_ParseValue(benchmark::State& state) {
  const std::string& doc = document();
  for (auto _ : state) {
    auto v = vimo::json::parse(doc);
    if (!v) state.SkipWithError("parse failed");
    // The parsed value is destroyed at the end of each iteration, so the time covers freeing the
    // tree as well as building it.
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_ParseValue)->Unit(benchmark::kMillisecond);

void BM_ReadRecords(benchmark::State& state) {
  const std::string& doc = document();
  for (auto _ : state) {
    auto v = vimo::json::from_text<std::vector<Entry>>(doc);
    if (!v) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_ReadRecords)->Unit(benchmark::kMillisecond);

#ifdef VIMO_BENCH_HAS_NLOHMANN
void BM_NlohmannParse(benchmark::State& state) {
  const std::string& doc = document();
  for (auto _ : state) {
    // This parser throws on malformed text instead of returning an error, so there is no result to
    // test here.
    auto v = nlohmann::json::parse(doc);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();
