// ServerSearchSource: a connected server as a query source. Registered for every enabled
// server that is public or has a token (see server_management.h); it forwards the search to
// the server's `/query/_search` and turns the reply into scored documents.
//
// The request goes through the server list by id, so the endpoint and token are those of
// the moment of the search; the record copy is read for its id and name only. Only web
// pages come from a server: a hit opens its `url` as a document when that is an http or
// https address, and opens nothing otherwise, whatever action the server sent. Shared
// read-only through the registry; searches may run at once from any task.
#pragma once

#include <memory>

#include "src/search/query_source.h"
#include "src/server/http_client.h"
#include "src/server/server.h"

namespace vimo::server {

class ServerSearchSource final : public search::SearchSource {
 public:
  // `http` must outlive this.
  ServerSearchSource(HttpClient& http, Server server);

  search::QuerySource get_type() const override;
  runtime::Task<search::SourceResult<search::QueryResponse>> search(
      search::SearchQuery query) const override;

 private:
  HttpClient& http_;
  Server server_;
};

// The shared handle the registry takes.
std::shared_ptr<search::SearchSource> make_server_search_source(HttpClient& http, Server server);

}  // namespace vimo::server
