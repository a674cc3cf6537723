// Term-dictionary benchmarks over the system word list, each with its peer in the same run:
// building and exact lookups against a succinct trie (marisa), Levenshtein and regex
// streams against a plain scan of the sorted words.
#include <benchmark/benchmark.h>
#include <marisa.h>
#include <re2/re2.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "lib/transducer/transducer.h"
#include "lib/transducer_regex/transducer_regex.h"

namespace {

using namespace vimo::transducer;

// Read once, on the first call, and shared by all benchmarks. Sorting comes before `unique`, which
// drops only adjacent duplicates. If the file cannot be opened, the list is empty.
const std::vector<std::string>& words() {
  static const std::vector<std::string> list = [] {
    std::vector<std::string> w;
    std::ifstream in("/usr/share/dict/words");
    for (std::string line; std::getline(in, line);) {
      if (!line.empty()) w.push_back(line);
    }
    std::sort(w.begin(), w.end());
    w.erase(std::unique(w.begin(), w.end()), w.end());
    return w;
  }();
  return list;
}

// Each word is stored with its position in the sorted list as its value: 0, 1, 2 and so on.
// BM_FstBuild times this whole function, while the lookups and walks use the one copy kept by
// image().
std::vector<std::uint8_t> build_image() {
  auto builder = FstBuilder::in_memory();
  std::uint64_t i = 0;
  for (const std::string& w : words()) (void)builder->insert(w, i++);
  return *std::move(*builder).finish_to_bytes();
}

const FstImage& image() {
  static const FstImage img = *FstImage::open(build_image());
  return img;
}

// The trie is allocated once and never deleted, so the reference stays valid until the program
// ends.
const marisa::Trie& trie() {
  static const marisa::Trie* t = [] {
    marisa::Keyset keys;
    for (const std::string& w : words()) keys.push_back(w.data(), w.size());
    auto* trie = new marisa::Trie;
    trie->build(keys);
    return trie;
  }();
  return *t;
}

void BM_FstBuild(benchmark::State& state) {
  std::size_t size = 0;
  for (auto _ : state) size = build_image().size();
  state.counters["image_bytes"] = static_cast<double>(size);
  state.counters["keys"] = static_cast<double>(words().size());
}
BENCHMARK(BM_FstBuild)->Unit(benchmark::kMillisecond);

void BM_MarisaBuild(benchmark::State& state) {
  std::size_t size = 0;
  // Filling the key set is part of the timed work, as the inserts are in BM_FstBuild.
  for (auto _ : state) {
    marisa::Keyset keys;
    for (const std::string& w : words()) keys.push_back(w.data(), w.size());
    marisa::Trie t;
    t.build(keys);
    // The size of the trie when written out, to set beside the byte count of the FST image.
    size = t.io_size();
  }
  state.counters["image_bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_MarisaBuild)->Unit(benchmark::kMillisecond);

void BM_FstGet(benchmark::State& state) {
  // Fetched before the loop, so that building the image is not counted as lookup time.
  const FstImage& img = image();
  for (auto _ : state) {
    std::uint64_t found = 0;
    // The outer result is dereferenced first; has_value() then tells whether the word was found,
    // and adds 0 or 1.
    for (const std::string& w : words()) found += img.get(w)->has_value();
    benchmark::DoNotOptimize(found);
  }
  // Every iteration looks up the whole list, so the reported rate is in words, not in passes over
  // the list.
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(words().size()));
}
BENCHMARK(BM_FstGet)->Unit(benchmark::kMillisecond);

void BM_MarisaLookup(benchmark::State& state) {
  const marisa::Trie& t = trie();
  // One agent serves all lookups. It keeps a pointer to the query, not a copy, which is enough
  // here because the strings belong to words().
  marisa::Agent agent;
  for (auto _ : state) {
    std::uint64_t found = 0;
    for (const std::string& w : words()) {
      agent.set_query(w.data(), w.size());
      found += t.lookup(agent);
    }
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(words().size()));
}
BENCHMARK(BM_MarisaLookup)->Unit(benchmark::kMillisecond);

// Two queries lack a letter ("intrnational", "mispell"), so the intended word is one edit away.
// The third ends in a two-byte UTF-8 character: five bytes, but four code points.
const char* const kFuzzyQueries[] = {"banana", "intrnational", "caf\xc3\xa9", "zebra", "mispell"};

// Levenshtein distance with a single row, which the caller passes in so that its memory is reused.
// For a = "ab" and b = "b" the row starts as {0, 1}, becomes {1, 1} after 'a' and {2, 1} after
// 'b', so the result is 1.
std::size_t edit_distance(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b,
                          std::vector<std::size_t>& row) {
  row.resize(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    // `diag` holds the previous row's value one column to the left, which the row itself has
    // already overwritten.
    std::size_t diag = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diag = up;
    }
  }
  return row[b.size()];
}

void BM_FstFuzzy(benchmark::State& state) {
  const auto d = static_cast<std::uint32_t>(state.range(0));
  std::size_t hits = 0;
  for (auto _ : state) {
    // Reset in every iteration, so the counter reports the hits of one pass over the queries
    // however often the loop runs.
    hits = 0;
    for (const char* q : kFuzzyQueries) {
      auto aut = LevenshteinAutomaton::create(q, d);
      auto stream = FstStream::create(image(), *aut);
      // An empty item ends the stream; an item that holds an error ends this query's walk, and the
      // hits so far still count.
      while (auto item = stream->next()) {
        if (!*item) break;
        ++hits;
      }
    }
  }
  state.counters["hits"] = static_cast<double>(hits);
}
BENCHMARK(BM_FstFuzzy)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// The same walks over the image decoded once (FlatFst), as fuzzy searches walk it.
void BM_FlatFuzzy(benchmark::State& state) {
  const auto d = static_cast<std::uint32_t>(state.range(0));
  // Static, so both distances walk the same decoded copy, and decoding stays outside the timed
  // loop.
  static const FlatFst flat = **FlatFst::decode(image());
  // An answer that always converts to true and holds nothing, so counting is the callback's only
  // work.
  struct Ok {
    explicit operator bool() const { return true; }
  };
  std::size_t hits = 0;
  for (auto _ : state) {
    hits = 0;
    for (const char* q : kFuzzyQueries) {
      auto aut = LevenshteinAutomaton::create(q, d);
      flat.walk(*aut, [&](std::string_view, std::uint64_t) {
        ++hits;
        return Ok{};
      });
    }
  }
  state.counters["hits"] = static_cast<double>(hits);
}
BENCHMARK(BM_FlatFuzzy)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// Building the automata of those walks alone.
void BM_LevenshteinBuild(benchmark::State& state) {
  const auto d = static_cast<std::uint32_t>(state.range(0));
  std::size_t states = 0;
  for (auto _ : state) {
    states = 0;
    // The sum over the five queries, so the counter shows how the automata grow from distance 1 to
    // 2.
    for (const char* q : kFuzzyQueries) states += LevenshteinAutomaton::create(q, d)->state_count();
  }
  state.counters["states"] = static_cast<double>(states);
}
BENCHMARK(BM_LevenshteinBuild)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_ScanFuzzy(benchmark::State& state) {
  const auto d = static_cast<std::size_t>(state.range(0));
  std::vector<std::vector<std::uint32_t>> decoded;
  // The words are decoded before timing starts, so the scan pays only for the distances and for
  // decoding the queries. Distances are thus counted in code points, not bytes.
  for (const std::string& w : words()) decoded.push_back(decode_utf8_lossy(w));
  std::vector<std::size_t> row;
  std::size_t hits = 0;
  for (auto _ : state) {
    hits = 0;
    for (const char* q : kFuzzyQueries) {
      const auto qs = decode_utf8_lossy(q);
      // Every word is compared in full with every query, even when its length alone rules it out.
      for (const auto& w : decoded) hits += edit_distance(qs, w, row) <= d;
    }
  }
  state.counters["hits"] = static_cast<double>(hits);
}
BENCHMARK(BM_ScanFuzzy)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// The patterns differ in how much of a sorted dictionary they can rule out: "inter.*al" fixes the
// first five letters, while ".*ology" may start with anything.
const char* const kPatterns[] = {"inter.*al", "[a-c]+ing", "(?i)z.*", ".*ology", "a{2}.*"};

void BM_FstRegex(benchmark::State& state) {
  std::size_t hits = 0;
  for (auto _ : state) {
    hits = 0;
    for (const char* p : kPatterns) {
      // Compiled inside the loop, as BM_ScanRegex does with RE2, so both sides pay for their
      // patterns.
      auto aut = vimo::transducer_regex::RegexAutomaton::create(p);
      auto stream = FstStream::create(image(), *aut);
      while (auto item = stream->next()) {
        if (!*item) break;
        ++hits;
      }
    }
  }
  state.counters["hits"] = static_cast<double>(hits);
}
BENCHMARK(BM_FstRegex)->Unit(benchmark::kMillisecond);

void BM_ScanRegex(benchmark::State& state) {
  std::size_t hits = 0;
  for (auto _ : state) {
    hits = 0;
    for (const char* p : kPatterns) {
      RE2 re(p);
      // FullMatch requires the whole word to match: "[a-c]+ing" accepts "acing" but not "racing",
      // where a partial match would succeed.
      for (const std::string& w : words()) hits += RE2::FullMatch(w, re);
    }
  }
  state.counters["hits"] = static_cast<double>(hits);
}
BENCHMARK(BM_ScanRegex)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
