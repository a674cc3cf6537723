/*
 * Gives each request the current client and replaces that client when the certificate setting
 * changes. The curl engine is started once in the constructor and handed to every client built
 * here, so a rebuild changes only the configuration.
 */
#include "src/common/http/shared_client.h"

#include "src/common/http/internal/curl_engine.h"
#include "src/util/logging/log.h"

VIMO_LOG_TARGET("vimo_lib::server::http_client");

namespace vimo::http {

SharedHttpClient::SharedHttpClient(settings::KvStores& stores, ClientConfig base)
    : stores_(stores), base_(base), engine_(start_curl_engine()) {}

SharedHttpClient::~SharedHttpClient() = default;

std::shared_ptr<CurlHttpClient> SharedHttpClient::current() {
  std::lock_guard lock(mu_);
  if (!client_) {
    auto allow = settings::allow_self_signature(stores_);
    if (!allow) {
      LOG_ERROR("cannot read the certificate setting, checking certificates: {}", allow.error());
    }
    ClientConfig config = base_;
    // The client built after a failed read is kept too, so later calls do not read the store
    // again.
    config.allow_self_signed = allow.value_or(false);
    client_ = std::make_shared<CurlHttpClient>(engine_, config);
  }
  return client_;
}

Task<HttpResult<HttpResponse>> SharedHttpClient::send(HttpRequest request) {
  // This local pointer keeps the client alive across the await, even if a setting change replaces
  // it meanwhile.
  std::shared_ptr<CurlHttpClient> client = current();
  co_return co_await client->send(std::move(request));
}

void SharedHttpClient::allow_self_signature_changed(bool allow) {
  ClientConfig config = base_;
  config.allow_self_signed = allow;
  // Built before the lock is taken, so callers of current() wait only for the pointer swap.
  auto client = std::make_shared<CurlHttpClient>(engine_, config);
  std::lock_guard lock(mu_);
  client_ = std::move(client);
}

}  // namespace vimo::http
