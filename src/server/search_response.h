// The envelope in which a server answers its searches (documents, connectors, data
// sources): timing, shard statistics and the hits, each wrapping one record of kind R.
// The core only reads it; the reading is declared in internal/search_response_json.h and
// instantiated once for each hit kind, in the source file of that kind's callers.
// Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vimo::server {

struct Total {
  std::uint64_t value = 0;
  std::string relation;  // the server's word; not interpreted
};

struct Shards {
  std::uint64_t total = 0;
  std::uint64_t successful = 0;
  std::uint64_t skipped = 0;
  std::uint64_t failed = 0;
};

template <class R>
struct SearchHit {
  std::optional<std::string> index;  // JSON `_index`
  std::optional<std::string> type;   // JSON `_type`
  std::optional<std::string> id;     // JSON `_id`
  std::optional<double> score;       // JSON `_score`
  R source{};                        // JSON `_source`
};

template <class R>
struct Hits {
  Total total;
  std::optional<float> max_score;
  std::optional<std::vector<SearchHit<R>>> hits;  // in the server's order
};

template <class R>
struct SearchResponse {
  std::optional<std::uint64_t> took;
  std::optional<bool> timed_out;
  std::optional<Shards> shards;  // JSON `_shards`
  Hits<R> hits;
};

}  // namespace vimo::server
