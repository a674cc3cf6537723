// The one HTTP client the whole program shares, so that connections, time-outs and the
// certificate policy are common to every server request.
//
// Built on first use from the stored setting `settings_allow_self_signature` (written as
// false when missing; a damaged store is logged and certificates stay checked), and
// rebuilt when the setting changes (`allow_self_signature_changed`, the hook the settings
// command calls). Requests take a copy of the current client under a short lock and send
// without it: requests already under way finish with the client they took.
//
// Owned by the program's core services; every member may be called from any thread.
#pragma once

#include <memory>
#include <mutex>

#include "src/common/http/curl_client.h"
#include "src/settings/kv_store.h"
#include "src/settings/search_settings.h"

namespace vimo::http {

class SharedHttpClient final : public HttpClient, public settings::HttpClientHook {
 public:
  // `stores` must outlive this. `base` carries the time-outs (tests shorten them); its
  // certificate flag is replaced by the setting.
  explicit SharedHttpClient(settings::KvStores& stores, ClientConfig base = {});
  ~SharedHttpClient() override;

  // The client in force, built on first use.
  std::shared_ptr<CurlHttpClient> current();

  Task<HttpResult<HttpResponse>> send(HttpRequest request) override;
  void allow_self_signature_changed(bool allow) override;

 private:
  settings::KvStores& stores_;
  ClientConfig base_;
  std::shared_ptr<detail::CurlEngine> engine_;
  std::mutex mu_;
  std::shared_ptr<CurlHttpClient> client_;
};

}  // namespace vimo::http
