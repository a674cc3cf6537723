// The request helpers that every server request goes through: building the headers (the
// identity headers, the interface language, then the caller's own), appending the query
// parameters, sending, and turning the reply into text or a status check.
//
// Log lines name the headers but never the value of `X-API-TOKEN`, and never show a
// request or reply body (only whether there is one, or its size). All functions may run
// concurrently on any task; coroutines resume on the caller's executor and honour cancellation as
// the client does.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json/value.h"
#include "src/common/http/http_client.h"

namespace vimo::http {

inline constexpr std::string_view kApiTokenHeader = "X-API-TOKEN";
inline constexpr std::string_view kAppLangHeader = "X-APP-LANG";

struct RawRequest {
  Method method = Method::kGet;
  std::string url;
  // Texts "key=value", split at the first "="; texts without "=" are dropped.
  std::optional<std::vector<std::string>> query_params{};
  std::optional<HeaderList> headers{};  // the caller's; invalid ones are skipped
  std::optional<std::string> body{};
  std::optional<std::vector<FormPart>> form{};
  bool may_accept_self_signed = false;  // see HttpRequest
  bool unbounded = false;               // see HttpRequest
};

// Sends `request` with `client`, setting the identity headers and `X-APP-LANG: app_lang`
// ("en_US" or "zh_CN") first; caller headers replace them by name (any case). Fails with
// SendError or ConnectionTimeout; any status is a success.
Task<HttpResult<HttpResponse>> send_raw_request(HttpClient& client, std::string_view app_lang,
                                                RawRequest request);

// The endpoint without trailing "/", one "/", the path without leading "/".
std::string join_url(std::string_view endpoint, std::string_view path);

// `id` as one URL path segment: percent-encoded as `percent_encode` does, with "." and ".."
// written "%2E" and "%2E%2E", so that no id ("../x", "a/b", "a?b", "a#b") can change the
// path or add a query or fragment.
std::string path_segment(std::string_view id);

// `url` with the pairs of `params` appended to its query, form-urlencoded, after any pairs
// it carries already; no "?" when the query stays empty. Each text is "name=value", split
// at its first "=" (a text without one is left out).
std::string append_query(std::string_view url, const std::vector<std::string>& params);

// The pairs as a form-urlencoded query ("a=1&b=2"), each name and value encoded whole, so a
// name may hold "=" and "&".
std::string query_text(const std::vector<std::pair<std::string, std::string>>& pairs);

// Whether a caller header may be sent (RFC 9110 field name and field value).
bool is_valid_header_name(std::string_view name);
bool is_valid_header_value(std::string_view value);

// The whole body as text (decoded by its charset). A status outside 200..399 fails with
// RequestFailed carrying the text and the server's ApiError, both absent for an empty body;
// a body that cannot be read fails with DecodeResponseError.
Task<HttpResult<std::string>> get_response_body_text(HttpResponse response);
// The same with only 2xx a success: for replies whose caller reads them as the answer, where
// an unfollowed redirect is no answer.
Task<HttpResult<std::string>> get_success_body_text(HttpResponse response);
// The common reading: statuses 200..`last_success` succeed.
Task<HttpResult<std::string>> read_body_text(HttpResponse response, std::uint16_t last_success);

// Succeeds for 200 and 201; otherwise the failure text (also logged at warn level).
std::expected<void, std::string> check_response_status(const HttpResponse& response);

// "404 Not Found"; "<unknown status code>" in place of an unknown reason.
std::string status_with_reason(std::uint16_t status);

// A query parameter text from an interface value: booleans, numbers (as written) and
// strings give "key=value"; null, arrays and objects give nothing.
std::optional<std::string> query_value_to_string(std::string_view key, const json::Value& value);

}  // namespace vimo::http
