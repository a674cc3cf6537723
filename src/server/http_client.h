// Requests to a connected server by its id: the server's endpoint and access token are
// looked up in the server store, the path is joined to the endpoint, and the request goes
// out through the shared HTTP client with the identity headers, the interface language
// (`X-APP-LANG`) and the token (`X-API-TOKEN`). The reply comes back unread; callers read
// it whole (http::get_response_body_text) or line by line (http::LineReader).
//
// The certificate exception of the self-signed-certificate setting applies to the servers
// the user added (not the built-in server), never to requests that name no server; a
// redirect to another origin drops both the token and the exception (see
// src/common/http/curl_client.h).
//
// Owned with the server store by the core's services; every member may be called from any
// task at once. Coroutines resume on the awaiting task's executor and honour cancellation
// as the shared client does.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "src/common/http/http_client.h"
#include "src/common/http/requests.h"
#include "src/server/server_store.h"

namespace vimo::server {

using http::HttpResponse;
using http::HttpResult;
using runtime::Task;
using QueryParams = std::optional<std::vector<std::string>>;
using Headers = std::optional<http::HeaderList>;
using Body = std::optional<std::string>;

// The value of `X-APP-LANG` now ("en_US" or "zh_CN").
using LangHeader = std::function<std::string()>;

class HttpClient {
 public:
  // All three must outlive this.
  HttpClient(ServerStore& store, http::HttpClient& transport, LangHeader lang);

  // The common path: fails with ServerNotFound (nothing sent) for an unknown id, with
  // SendError or ConnectionTimeout when no reply arrives; any status is a reply.
  Task<HttpResult<HttpResponse>> send_request(std::string server_id, http::Method method,
                                              std::string path, Headers headers,
                                              QueryParams query_params, Body body);

  Task<HttpResult<HttpResponse>> get(std::string server_id, std::string path,
                                     QueryParams query_params);
  Task<HttpResult<HttpResponse>> post(std::string server_id, std::string path,
                                      QueryParams query_params, Body body);
  // The form for replies read as a stream (chat).
  Task<HttpResult<HttpResponse>> advanced_post(std::string server_id, std::string path,
                                               Headers headers, QueryParams query_params,
                                               Body body);
  Task<HttpResult<HttpResponse>> put(std::string server_id, std::string path, Headers headers,
                                     QueryParams query_params, Body body);
  Task<HttpResult<HttpResponse>> delete_(std::string server_id, std::string path, Headers headers,
                                         QueryParams query_params);

  // A multipart/form-data POST whose file parts are read while the body goes out: no
  // limit on the whole exchange, only the connect and idle time-outs. Otherwise as
  // `send_request`.
  Task<HttpResult<HttpResponse>> upload(std::string server_id, std::string path,
                                        std::vector<http::FormPart> form);

  // A request to a full URL, no server looked up and no token added (adding a server).
  Task<HttpResult<HttpResponse>> send_raw_request(http::RawRequest request);

  ServerStore& store() { return store_; }

 private:
  // Sends `request` to the server's endpoint joined with `path`, with its token.
  Task<HttpResult<HttpResponse>> send_to_server(std::string server_id, std::string path,
                                                http::RawRequest request);

  ServerStore& store_;
  http::HttpClient& transport_;
  LangHeader lang_;
};

}  // namespace vimo::server
