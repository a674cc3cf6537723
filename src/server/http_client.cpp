/*
 * Turns calls that name a server by id into raw requests and sends them through the shared
 * transport. The verb methods only fill in what they lack and pass on to `send_request`, which,
 * like `upload`, builds a `RawRequest` for `send_to_server`. There the stored endpoint, token and
 * certificate rule are applied. `send_raw_request` skips that step and adds just the language.
 */
#include "src/server/http_client.h"

#include <strings.h>

namespace vimo::server {

HttpClient::HttpClient(ServerStore& store, http::HttpClient& transport, LangHeader lang)
    : store_(store), transport_(transport), lang_(std::move(lang)) {}

// The parameters are taken by value because this is a coroutine: references to a caller's
// temporaries could dangle by the time the body runs.
Task<HttpResult<HttpResponse>> HttpClient::send_to_server(std::string server_id,
                                                          std::string path,
                                                          http::RawRequest request) {
  std::optional<Server> server = store_.get_server_by_id(server_id);
  if (!server) co_return std::unexpected(http::http_error::ServerNotFound{std::move(server_id)});
  request.url = http::join_url(server->endpoint, path);
  // The token code below dereferences the list, so an absent one becomes an empty one first.
  if (!request.headers) request.headers.emplace();
  // With no stored token the request goes out with the headers the caller gave, including a token
  // header of its own.
  if (std::optional<ServerAccessToken> token = store_.get_server_token(server_id)) {
    // Drops the caller's token header in whatever letter case, so that the stored token is the
    // only one sent. The lengths are compared first because `strncasecmp` looks at the given
    // number of characters only: "x-api-token" is removed, while a longer name that merely begins
    // that way is kept.
    std::erase_if(*request.headers, [](const auto& h) {
      return h.first.size() == http::kApiTokenHeader.size() &&
             ::strncasecmp(h.first.data(), http::kApiTokenHeader.data(), h.first.size()) == 0;
    });
    request.headers->emplace_back(std::string(http::kApiTokenHeader),
                                  std::move(token->access_token));
  }
  // Overwrites whatever the request carried, so a caller cannot choose the certificate rule for a
  // stored server.
  request.may_accept_self_signed = !server->builtin;
  // Asked for on each request, so a language change takes effect with the next one; the local
  // keeps the text alive across the await.
  std::string lang = lang_();
  co_return co_await http::send_raw_request(transport_, lang, std::move(request));
}

// Not a coroutine itself: everything is moved into the request and the task of `send_to_server` is
// returned, so nothing refers to this frame afterwards.
Task<HttpResult<HttpResponse>> HttpClient::send_request(std::string server_id, http::Method method,
                                                        std::string path, Headers headers,
                                                        QueryParams query_params, Body body) {
  http::RawRequest request;
  request.method = method;
  request.headers = std::move(headers);
  request.query_params = std::move(query_params);
  request.body = std::move(body);
  return send_to_server(std::move(server_id), std::move(path), std::move(request));
}

Task<HttpResult<HttpResponse>> HttpClient::upload(std::string server_id, std::string path,
                                                  std::vector<http::FormPart> form) {
  http::RawRequest request;
  request.method = http::Method::kPost;
  request.form = std::move(form);
  // Of the methods here only this one lifts the overall limit, since the time a file takes grows
  // with its size.
  request.unbounded = true;
  return send_to_server(std::move(server_id), std::move(path), std::move(request));
}

Task<HttpResult<HttpResponse>> HttpClient::get(std::string server_id, std::string path,
                                               QueryParams query_params) {
  return send_request(std::move(server_id), http::Method::kGet, std::move(path), std::nullopt,
                      std::move(query_params), std::nullopt);
}

// Takes no headers; a caller that needs its own uses `advanced_post`.
Task<HttpResult<HttpResponse>> HttpClient::post(std::string server_id, std::string path,
                                                QueryParams query_params, Body body) {
  return send_request(std::move(server_id), http::Method::kPost, std::move(path), std::nullopt,
                      std::move(query_params), std::move(body));
}

Task<HttpResult<HttpResponse>> HttpClient::advanced_post(std::string server_id, std::string path,
                                                         Headers headers, QueryParams query_params,
                                                         Body body) {
  return send_request(std::move(server_id), http::Method::kPost, std::move(path),
                      std::move(headers), std::move(query_params), std::move(body));
}

Task<HttpResult<HttpResponse>> HttpClient::put(std::string server_id, std::string path,
                                               Headers headers, QueryParams query_params,
                                               Body body) {
  return send_request(std::move(server_id), http::Method::kPut, std::move(path), std::move(headers),
                      std::move(query_params), std::move(body));
}

Task<HttpResult<HttpResponse>> HttpClient::delete_(std::string server_id, std::string path,
                                                   Headers headers, QueryParams query_params) {
  return send_request(std::move(server_id), http::Method::kDelete, std::move(path),
                      std::move(headers), std::move(query_params), std::nullopt);
}

// The URL, headers and certificate flag of `request` are passed on as the caller set them.
Task<HttpResult<HttpResponse>> HttpClient::send_raw_request(http::RawRequest request) {
  std::string lang = lang_();
  co_return co_await http::send_raw_request(transport_, lang, std::move(request));
}

}  // namespace vimo::server
