/*
 * Runs one search against a connected server and reports either scored documents or a
 * QuerySourceError. The steps go in a fixed order: send the GET, check the status, read the body,
 * decode the JSON. The first step that fails ends the search with its own error, so a caller gets
 * no partial result. Before a hit is passed on, its open action is replaced by one built from its
 * url.
 */
#include "src/server/server_search_source.h"

#include <optional>
#include <string>
#include <vector>

#include "lib/common/error_chain.h"
#include "src/common/document/document_json.h"
#include "src/common/http/requests.h"
#include "src/os/opener/uri_policy.h"
#include "src/server/internal/search_response_json.h"

namespace vimo::server {
namespace {

using search::QuerySourceError;

// The request error's display text and then its causes, nearest first.
std::vector<std::string> causes_of(const http::HttpRequestError& error) {
  std::vector<std::string> out{error.to_string()};
  // ErrorRef(error) itself is not added, since its text already opens the list; an error without a
  // cause gives a list of one.
  for (std::optional<ErrorRef> c = ErrorRef(error).cause(); c; c = c->cause()) {
    out.push_back(c->to_string());
  }
  return out;
}

// A server may only have web pages opened: no files, no program links, no scripts.
std::optional<common::OnOpened> web_page_action(const std::optional<std::string>& url) {
  if (!url) return std::nullopt;
  static const os::UriPolicy kWebPages{{"http", "https"}, {}};
  // The result serves only as a yes or no; the action carries the url exactly as the server sent
  // it.
  if (!os::uri_to_open(*url, kWebPages)) return std::nullopt;
  return common::OnOpened{common::OnOpenedDocument{*url}};
}

}  // namespace

std::shared_ptr<search::SearchSource> make_server_search_source(HttpClient& http, Server server) {
  return std::make_shared<ServerSearchSource>(http, std::move(server));
}

ServerSearchSource::ServerSearchSource(HttpClient& http, Server server)
    : http_(http), server_(std::move(server)) {}

search::QuerySource ServerSearchSource::get_type() const {
  return {std::string(search::kServerSourceType), server_.id, server_.name};
}

runtime::Task<search::SourceResult<search::QueryResponse>> ServerSearchSource::search(
    search::SearchQuery query) const {
  // Encoded here pair by pair: a query key may hold "=", which "name=value" texts could
  // not carry.
  std::vector<std::pair<std::string, std::string>> params{
      {"from", std::to_string(query.from)}, {"size", std::to_string(query.size)}};
  // A list rather than a map: a query string named "from" would be sent as a second pair, not
  // replace the first.
  for (const auto& [key, value] : query.query_strings) params.emplace_back(key, value);

  auto send = http_.get(server_.id, "/query/_search?" + http::query_text(params), std::nullopt);
  http::HttpResult<HttpResponse> response = co_await std::move(send);
  if (!response) {
    // There is no response to take a status from, so the error carries none.
    co_return std::unexpected(QuerySourceError::http_request(std::nullopt,
                                                             causes_of(response.error())));
  }
  // Just these two count as success; a 204 or a 404 ends here, before its body is read.
  if (response->status != 200 && response->status != 201) {
    http::HttpRequestError failed = http::http_error::RequestFailed{response->status, {}, {}};
    co_return std::unexpected(QuerySourceError::http_request(response->status, causes_of(failed)));
  }
  auto read = http::get_response_body_text(std::move(*response));
  http::HttpResult<std::string> text = co_await std::move(read);
  if (!text) {
    co_return std::unexpected(
        QuerySourceError::http_request(text.error().status(), causes_of(text.error())));
  }
  auto parsed = json::from_text<SearchResponse<common::Document>>(*text);
  if (!parsed) co_return std::unexpected(QuerySourceError::decode(parsed.error().to_string()));

  // The total is the server's own count and is not derived from the hits below, so it may be
  // larger than their number.
  search::QueryResponse out{get_type(), {}, parsed->hits.total.value};
  // A reply without a hits list is a valid empty result, not an error.
  if (parsed->hits.hits) {
    out.hits.reserve(parsed->hits.hits->size());
    for (SearchHit<common::Document>& hit : *parsed->hits.hits) {
      // Must come before the next line, which moves hit.source away. A hit without a score gets
      // 0.0.
      hit.source.on_opened = web_page_action(hit.source.url);
      out.hits.emplace_back(std::move(hit.source), hit.score.value_or(0.0));
    }
  }
  co_return out;
}

}  // namespace vimo::server
