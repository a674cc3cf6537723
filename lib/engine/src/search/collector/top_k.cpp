#include "lib/engine/src/search/collector/top_k.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "lib/json/format.h"

namespace vimo::engine {

bool rank_before(const Hit& a, const Hit& b) {
  if (std::isnan(a.score) || std::isnan(b.score) || a.score == b.score) return a.doc_id < b.doc_id;
  return a.score > b.score;
}

void sort_hits(std::vector<Hit>& hits) {
  // With NaN scores the order above is not a strict weak order; std::sort could then read
  // out of bounds, so NaN hits are ranked by a total order that agrees with it wherever
  // the order above is consistent: every pair involving a NaN compares by doc id.
  const bool has_nan =
      std::any_of(hits.begin(), hits.end(), [](const Hit& h) { return std::isnan(h.score); });
  if (!has_nan) {
    std::sort(hits.begin(), hits.end(), rank_before);
    return;
  }
  // Insertion sort is safe with any comparison; NaN scores are rare and lists short.
  for (std::size_t i = 1; i < hits.size(); ++i) {
    const Hit hit = hits[i];
    std::size_t j = i;
    while (j > 0 && rank_before(hit, hits[j - 1])) {
      hits[j] = hits[j - 1];
      --j;
    }
    hits[j] = hit;
  }
}

std::string hits_debug_form(const std::vector<Hit>& hits) {
  std::string out = "[";
  for (std::size_t i = 0; i < hits.size(); ++i) {
    if (i > 0) out += ", ";
    out += fmt::format("Hit {{ doc_id: {}, score: {} }}", hits[i].doc_id,
                       json::format_f32(hits[i].score, json::FloatLayout::kDebug));
  }
  out += "]";
  return out;
}

TopKCollector::TopKCollector(std::uint64_t size)
    : k_(size), limit_(size > UINT64_MAX / 2 ? UINT64_MAX : size * 2) {
  constexpr std::uint64_t kMaxReserve = 4096;
  buffer_.reserve(static_cast<std::size_t>(std::min(limit_, kMaxReserve) + 1));
}

void TopKCollector::offer(const Hit& hit) {
  ++total_;
  if (threshold_ && *threshold_ >= hit.score) return;  // false for NaN on either side
  buffer_.push_back(hit);
  if (buffer_.size() > limit_) cut();
}

void TopKCollector::offer_all(std::span<const Hit> hits) {
  total_ += hits.size();
  for (const Hit& hit : hits) {
    if (threshold_ && *threshold_ >= hit.score) continue;  // false for NaN on either side
    buffer_.push_back(hit);
    if (buffer_.size() > limit_) cut();
  }
}

void TopKCollector::cut() {
  sort_hits(buffer_);
  if (buffer_.size() > k_) buffer_.resize(static_cast<std::size_t>(k_));
  if (!buffer_.empty()) threshold_ = buffer_.back().score;
}

std::vector<Hit> TopKCollector::finish() {
  sort_hits(buffer_);
  if (buffer_.size() > k_) buffer_.resize(static_cast<std::size_t>(k_));
  return std::move(buffer_);
}

}  // namespace vimo::engine
