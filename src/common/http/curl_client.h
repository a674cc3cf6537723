// The libcurl implementation of the HTTP client port.
//
// A `CurlEngine` owns one thread that drives every transfer through libcurl's multi
// interface, so no runtime thread ever blocks on the network; coroutines wait on a
// per-transfer wake-up channel and resume on their own executor. Reply bodies are handed
// over in pieces; when the reader falls behind by more than a few hundred kilobytes the
// transfer is paused (and its read time-out with it) until the reader catches up.
//
// A `CurlHttpClient` is cheap: an engine and a fixed configuration. Rebuilding the client
// (for a changed certificate setting) makes a new one over the same engine, so connections
// stay pooled; requests already sent finish with the client they took.
//
// Time-outs: connect (establishing the connection), read (the longest wait for the reply
// head or the next piece of the body, or for upload progress) and total (the whole
// exchange). Proxies come from the environment as libcurl reads them (http_proxy,
// https_proxy, no_proxy). Redirects are followed by `send` itself, up to 10, over http and
// https only; a hop to another origin drops the credential headers and the certificate
// exception. Certificates are checked unless the client accepts self-signed ones and the
// request is marked as one that may use that (HttpRequest::may_accept_self_signed).
//
// All members may be called from any thread. The engine must outlive nothing in
// particular: bodies and clients hold it; its thread ends with the last of them.
#pragma once

#include <chrono>
#include <memory>

#include "src/common/http/http_client.h"

namespace vimo::http {

struct ClientConfig {
  std::chrono::milliseconds connect_timeout{30'000};
  std::chrono::milliseconds read_timeout{60'000};
  std::chrono::milliseconds total_timeout{300'000};
  // Accept server certificates that cannot be verified (self-signed, wrong host), for the
  // requests that may use this (HttpRequest::may_accept_self_signed) only.
  bool allow_self_signed = false;
};

namespace detail {
class CurlEngine;
}

class CurlHttpClient final : public HttpClient {
 public:
  CurlHttpClient(std::shared_ptr<detail::CurlEngine> engine, ClientConfig config);

  const ClientConfig& config() const { return config_; }
  // Resumes on the caller's executor; honours cancellation (the transfer is aborted).
  Task<HttpResult<HttpResponse>> send(HttpRequest request) override;

  static constexpr int kMaxRedirects = 10;

 private:
  // One exchange, no redirect followed; `redirect_url` receives where a redirect points.
  Task<HttpResult<HttpResponse>> send_once(const HttpRequest& request, std::string* redirect_url);

  std::shared_ptr<detail::CurlEngine> engine_;
  ClientConfig config_;
};

// A new engine thread.
std::shared_ptr<detail::CurlEngine> start_curl_engine();

// A client with the fixed configuration over `engine`.
std::shared_ptr<CurlHttpClient> new_http_client(std::shared_ptr<detail::CurlEngine> engine,
                                                bool allow_self_signed);

}  // namespace vimo::http
