// Reading a server's search reply into the list of its hit records. Include only in the
// .cpp file of one hit kind, next to that kind's JSON declaration.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "src/common/http/requests.h"
#include "src/server/internal/search_response_json.h"

namespace vimo::server::detail {

// The `_source` of every hit of `response` (whose status was accepted), or the error's
// display text: the reading error of the body, or "Failed to deserialize search response: "
// and the JSON reader's message.
template <class R>
runtime::Task<std::expected<std::vector<R>, std::string>> parse_search_response(
    http::HttpResponse response) {
  auto text = co_await http::get_response_body_text(std::move(response));
  if (!text) co_return std::unexpected(text.error().to_string());
  auto parsed = json::from_text<SearchResponse<R>>(*text);
  if (!parsed) {
    co_return std::unexpected("Failed to deserialize search response: " +
                              parsed.error().to_string());
  }
  co_return hit_sources(std::move(*parsed));
}

}  // namespace vimo::server::detail
