// The JSON declaration of the search envelope, generic over the hit record. Include only in
// the .cpp file that reads the envelope for one kind of hit (its record's declaration must
// be visible there too).
#pragma once

#include <string>
#include <type_traits>
#include <vector>

#include "lib/json/binding.h"
#include "src/server/search_response.h"

namespace vimo::server {

constexpr auto json_record(std::type_identity<Total>) {
  return json::record<Total>("struct Total", json::field("value", &Total::value),
                             json::field("relation", &Total::relation));
}

constexpr auto json_record(std::type_identity<Shards>) {
  using json::field;
  return json::record<Shards>("struct Shards", field("total", &Shards::total),
                              field("successful", &Shards::successful),
                              field("skipped", &Shards::skipped), field("failed", &Shards::failed));
}

template <class R>
constexpr auto json_record(std::type_identity<SearchHit<R>>) {
  using H = SearchHit<R>;
  using json::field;
  return json::record<H>("struct SearchHit", field("_index", &H::index), field("_type", &H::type),
                         field("_id", &H::id), field("_score", &H::score),
                         field("_source", &H::source));
}

template <class R>
constexpr auto json_record(std::type_identity<Hits<R>>) {
  using H = Hits<R>;
  using json::field;
  return json::record<H>("struct Hits", field("total", &H::total),
                         field("max_score", &H::max_score), field("hits", &H::hits));
}

template <class R>
constexpr auto json_record(std::type_identity<SearchResponse<R>>) {
  using S = SearchResponse<R>;
  using json::field;
  return json::record<S>("struct SearchResponse", field("took", &S::took),
                         field("timed_out", &S::timed_out), field("_shards", &S::shards),
                         field("hits", &S::hits));
}

// The `_source` of every hit, in order; none when the hit list is absent.
template <class R>
std::vector<R> hit_sources(SearchResponse<R> response) {
  std::vector<R> out;
  if (!response.hits.hits) return out;
  out.reserve(response.hits.hits->size());
  for (auto& hit : *response.hits.hits) out.push_back(std::move(hit.source));
  return out;
}

}  // namespace vimo::server
