#include "src/server/sign_in.h"

#include "lib/json/reader.h"
#include "src/common/http/requests.h"
#include "src/os/opener/uri_policy.h"
#include "src/runtime/offload.h"
#include "src/server/server_management.h"
#include "src/util/logging/log.h"

VIMO_LOG_TARGET("vimo_lib::server::auth");

namespace vimo::server {
namespace {

// The registration once the token is in and the record once the profile is in; plain code,
// so the coroutines above hold no server records of their own.
std::expected<void, std::string> store_profile(Servers& s, const std::string& id,
                                               UserProfile profile) {
  std::optional<Server> updated = s.store.update_server(
      id, [&](Server& server) { server.profile = std::move(profile); });
  if (!updated) return std::unexpected("Server not found for ID: " + id);
  return s.store.persist_servers();
}

// Signed in, the server answers for the user: the record says it is available before its
// source is registered, since the heartbeat takes the sources of unavailable servers out.
void register_signed_in(Servers& s, const std::string& id) {
  std::optional<Server> server =
      s.store.update_server(id, [](Server& record) { record.available = true; });
  if (server) try_register_server_to_search_source(s, *server);
}

// The request ids this program hands out are UUIDs; anything much longer, or with
// characters a UUID never has, is not one of them and is not echoed back.
constexpr std::size_t kMaxRequestIdBytes = 64;

bool plausible_request_id(std::string_view request_id) {
  return !request_id.empty() && request_id.size() <= kMaxRequestIdBytes &&
         is_valid_access_token(request_id);
}

}  // namespace

std::expected<SignInStart, std::string> start_sso_sign_in(Servers& s, const std::string& id) {
  std::optional<Server> server = s.store.get_server_by_id(id);
  if (!server) return std::unexpected("Server not found for ID: " + id);
  const std::string& sso = server->auth_provider.sso.url;
  if (sso.empty()) return std::unexpected("This Vimo server offers no single sign-on");
  // The address comes from the server and goes to the browser: a web page, nothing else.
  static const os::UriPolicy kWebPages{{"http", "https"}, {}};
  if (!os::uri_to_open(sso, kWebPages)) {
    return std::unexpected("The sign-in address of this Vimo server is not a web page");
  }
  std::string request_id = s.sign_in_requests.start(id);
  std::string url =
      http::append_query(sso + "/", {"provider=" + id, "product=vimo", "request_id=" + request_id});
  LOG_DEBUG("single sign-on started for server [{}], request [{}]", id, request_id);
  return SignInStart{std::move(request_id), std::move(url)};
}

Task<std::expected<UserProfile, std::string>> get_user_profile(Servers& s, std::string id) {
  auto send = s.http.get(std::move(id), "/account/profile", std::nullopt);
  http::HttpResult<HttpResponse> response = co_await std::move(send);
  if (!response) co_return std::unexpected("Error fetching profile: " + response.error().to_string());
  auto read = http::get_response_body_text(std::move(*response));
  http::HttpResult<std::string> text = co_await std::move(read);
  if (!text) co_return std::unexpected("Failed to read response body: " + text.error().to_string());
  if (text->empty()) co_return std::unexpected("Profile not found or empty response");
  json::Result<UserProfile> profile = user_profile_from_json_text(*text);
  if (!profile) co_return std::unexpected("Failed to parse response: " + profile.error().to_string());
  co_return std::move(*profile);
}

Task<std::expected<void, std::string>> handle_sso_callback(Servers& s, std::string id,
                                                           std::string request_id,
                                                           std::string code) {
  if (!plausible_request_id(request_id)) {
    LOG_WARN("refused a sign-in callback for server [{}]: malformed request id", id);
    co_return std::unexpected(
        std::string("Sign-in request id is not one this program issues; start the sign-in again"));
  }
  if (!s.store.get_server_by_id(id)) {
    co_return std::unexpected("Server not found for ID: " + id + ", Request ID: " + request_id);
  }
  if (!is_valid_access_token(code)) {
    // Stored as the token, such a code would break every later request to the server.
    LOG_WARN("refused a sign-in callback for server [{}]: unusable code of {} bytes", id,
             code.size());
    co_return std::unexpected(fmt::format(
        "The sign-in code is not a usable access token (empty, longer than {} bytes, or "
        "holding spaces or control characters); start the sign-in again",
        kMaxAccessTokenBytes));
  }
  if (std::expected<void, std::string> taken = s.sign_in_requests.accept(request_id, id); !taken) {
    LOG_WARN("refused a sign-in callback for server [{}]: {}", id, taken.error());
    co_return std::unexpected(std::move(taken).error());
  }
  s.store.save_access_token({id, std::move(code), 3600});
  auto persist = [&store = s.store] { return store.persist_servers_token(); };
  auto write = runtime::run_blocking(s.runtime, persist);
  std::optional<StoreResult<void>> written = co_await std::move(write);
  if (!written) co_return std::unexpected("the server tokens were not written");
  if (!*written) co_return std::unexpected(std::move(written->error()));
  register_signed_in(s, id);

  auto fetch = get_user_profile(s, id);
  std::expected<UserProfile, std::string> profile = co_await std::move(fetch);
  if (!profile) co_return std::unexpected("Failed to get user profile: " + profile.error());
  co_return store_profile(s, id, std::move(*profile));
}

Task<std::expected<json::Value, std::string>> get_system_settings(Servers& s, std::string id) {
  auto send = s.http.get(std::move(id), "/settings", std::nullopt);
  http::HttpResult<HttpResponse> response = co_await std::move(send);
  if (!response) co_return std::unexpected(response.error().to_string());
  // A reply outside 200 to 399 is the server's refusal (its error object is no settings
  // document): it fails with the status and the server's error.
  auto read = http::get_response_body_text(std::move(*response));
  http::HttpResult<std::string> body = co_await std::move(read);
  if (!body) co_return std::unexpected(body.error().to_string());
  json::Result<json::Value> value = json::parse(*body);
  if (!value) co_return std::unexpected("error decoding response body");
  co_return std::move(*value);
}

}  // namespace vimo::server
