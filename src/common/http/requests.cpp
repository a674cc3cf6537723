/*
 * Turns a RawRequest into an HttpRequest, sends it through an HttpClient and interprets the reply.
 * send_raw_request layers the headers, adds the query parameters and logs the exchange. Its reply
 * can go to read_body_text, directly or through the two wrappers, which decodes the body and turns
 * a failing status into an error. The helpers for header checks, URLs and query strings keep no
 * state and work only on their arguments.
 */
#include "src/common/http/requests.h"

#include <strings.h>

#include <fmt/format.h>

#include "lib/common/strings.h"
#include "src/common/http/identity.h"
#include "src/common/http/text_decode.h"
#include "src/util/logging/log.h"

VIMO_LOG_TARGET("vimo_lib::server::http_client");

namespace vimo::http {
namespace {

// Ignores case, as header names require. Comparing the sizes first keeps strncasecmp inside both
// views, which need not end in a null.
bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// Erases entries of that name in any case before adding the new one, so a later value replaces
// earlier ones. Neither name nor value may point into headers, since the erase comes before the
// copy.
void set_header(HeaderList& headers, std::string_view name, std::string_view value) {
  std::erase_if(headers, [&](const auto& h) { return same_name(h.first, name); });
  headers.emplace_back(std::string(name), std::string(value));
}

bool is_tchar(unsigned char c) {
  if (std::isalnum(c)) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// Works byte by byte, so a UTF-8 character becomes several escapes. "a b&c" becomes "a+b%26c".
void form_urlencode(std::string& out, std::string_view text) {
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
}

// The API token header appears by name only, so its value stays out of the log.
std::string headers_for_log(const HeaderList& headers) {
  std::string out = "{";
  for (std::size_t i = 0; i < headers.size(); ++i) {
    if (i > 0) out += ", ";
    out += debug_quote(headers[i].first);
    if (!same_name(headers[i].first, kApiTokenHeader)) out += ": " + debug_quote(headers[i].second);
  }
  return out + "}";
}

// Keeps a missing list, "None", apart from an empty one, "Some([])".
std::string params_for_log(const std::optional<std::vector<std::string>>& params) {
  if (!params) return "None";
  std::string out = "Some([";
  for (std::size_t i = 0; i < params->size(); ++i) {
    if (i > 0) out += ", ";
    out += debug_quote((*params)[i]);
  }
  return out + "])";
}

}  // namespace

bool is_valid_header_name(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (!is_tchar(c)) return false;
  }
  return true;
}

// Control characters other than tab are refused, above all CR and LF, which would end the header
// line and begin another. Bytes from 0x80 up pass, and so does an empty value.
bool is_valid_header_value(std::string_view value) {
  for (unsigned char c : value) {
    if (c == '\t') continue;
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

std::string join_url(std::string_view endpoint, std::string_view path) {
  while (endpoint.ends_with('/')) endpoint.remove_suffix(1);
  while (path.starts_with('/')) path.remove_prefix(1);
  return std::string(endpoint) + "/" + std::string(path);
}

// As whole segments, "." and ".." mean the current and the parent level of a path, so ids with
// these values are written in escaped form.
std::string path_segment(std::string_view id) {
  if (id == ".") return "%2E";
  if (id == "..") return "%2E%2E";
  return percent_encode(id);
}

std::string query_text(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    // The "=" is written even for an empty name and value, so out is non-empty after the first
    // pair and this test is enough to place the separators.
    if (!out.empty()) out += '&';
    form_urlencode(out, name);
    out += '=';
    form_urlencode(out, value);
  }
  return out;
}

std::string append_query(std::string_view url, const std::vector<std::string>& params) {
  std::string_view fragment;
  if (auto hash = url.find('#'); hash != std::string_view::npos) {
    fragment = url.substr(hash);
    url = url.substr(0, hash);
  }
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& text : params) {
    auto eq = text.find('=');
    // Text without "=" is skipped. Only the first one splits, so "a=b=c" has the value "b=c" and
    // goes out as "a=b%3Dc".
    if (eq == std::string::npos) continue;
    pairs.emplace_back(text.substr(0, eq), text.substr(eq + 1));
  }
  std::string added = query_text(pairs);
  std::string out(url);
  if (!added.empty()) {
    // After "p?" or "p?x=1&" the parameters can follow directly, without another separator.
    auto q = out.find('?');
    if (q == std::string::npos) {
      out += '?';
    } else if (q + 1 < out.size() && !out.ends_with('&')) {
      out += '&';
    }
    out += added;
  } else if (out.ends_with('?')) {
    // With nothing to add, a bare "?" at the end is dropped.
    out.pop_back();
  }
  return out + std::string(fragment);
}

// A coroutine that holds client by reference and app_lang as a view, so both must stay valid until
// the task has finished.
Task<HttpResult<HttpResponse>> send_raw_request(HttpClient& client, std::string_view app_lang,
                                                RawRequest request) {
  LOG_DEBUG("Sending Request: {}, query_params: {}, header: {}, body: {}", request.url,
            params_for_log(request.query_params),
            request.headers ? "Some(" + headers_for_log(*request.headers) + ")" : "None",
            request.body || request.form ? "Some" : "None");
  HttpRequest out;
  out.method = request.method;
  // The order sets the precedence: identity headers, then the language, then the caller's headers,
  // where each set_header replaces an earlier entry of the same name.
  out.headers = identity_headers();
  set_header(out.headers, kAppLangHeader, app_lang);
  if (request.headers) {
    for (const auto& [name, value] : *request.headers) {
      if (!is_valid_header_name(name) || !is_valid_header_value(value)) {
        LOG_WARN("skipping invalid request header [{}]", debug_quote(name));
        // An invalid header is left out, and the request still goes out with the others.
        continue;
      }
      set_header(out.headers, name, value);
    }
  }
  out.url = request.query_params ? append_query(request.url, *request.query_params)
                                 : std::move(request.url);
  out.body = std::move(request.body);
  out.form = std::move(request.form);
  out.may_accept_self_signed = request.may_accept_self_signed;
  out.unbounded = request.unbounded;
  // Copied because out is moved into send, while the log line after the reply still needs the URL.
  std::string url = out.url;
  auto response = co_await client.send(std::move(out));
  if (response) {
    LOG_DEBUG("Request: {}, Response status: {}, header: {}", url, response->status,
              headers_for_log(response->headers));
  }
  co_return response;
}

// Counts redirects as success too: a 302 returns its text here but is an error in
// get_success_body_text.
Task<HttpResult<std::string>> get_response_body_text(HttpResponse response) {
  return read_body_text(std::move(response), 399);
}

Task<HttpResult<std::string>> get_success_body_text(HttpResponse response) {
  return read_body_text(std::move(response), 299);
}

// Reads the whole body before judging the status, because a failing reply's body supplies the
// error details. If reading breaks off, the result is a DecodeResponseError whatever the status.
Task<HttpResult<std::string>> read_body_text(HttpResponse response, std::uint16_t last_success) {
  std::uint16_t status = response.status;
  auto bytes = co_await response.body.read_all();
  if (!bytes) co_return std::unexpected(http_error::DecodeResponseError{std::move(bytes).error()});
  std::string text = decode_text(*bytes, find_header(response.headers, "content-type"));
  {
    // Reply bodies are logged under their own target.
    [[maybe_unused]] constexpr std::string_view kLogTarget = "vimo_lib::common::http";
    // Only the size: bodies carry access tokens (sign-in) and users' messages.
    LOG_DEBUG("Response status: {}, body: [{} bytes]", status, text.size());
  }
  if (status >= 200 && status <= last_success) co_return text;
  http_error::RequestFailed failed{status, std::nullopt, std::nullopt};
  if (!text.empty()) {
    // Parsed before the next line moves the text away. With an empty body both fields stay unset.
    failed.vimo_server_api_error_response_body = parse_api_error(text);
    failed.error_response_body_str = std::move(text);
  }
  co_return std::unexpected(std::move(failed));
}

// Narrower than the 2xx test in get_success_body_text: a 204, for example, is a failure here. The
// body is not read.
std::expected<void, std::string> check_response_status(const HttpResponse& response) {
  if (response.status == 200 || response.status == 201) return {};
  std::string text = fmt::format(
      "Response of request [{}] status code failed: status code [{}], which is not in the "
      "'allow' list [\"200 OK\", \"201 Created\"]",
      response.url, status_with_reason(response.status));
  LOG_WARN("{}", text);
  return std::unexpected(std::move(text));
}

// Produces the unescaped "key=value" form that append_query takes, which splits at the first "="
// and does the escaping. The key must therefore contain no "=". Values other than booleans,
// numbers and strings give nothing.
std::optional<std::string> query_value_to_string(std::string_view key, const json::Value& value) {
  std::string out(key);
  out += '=';
  if (value.is_bool()) return out + (value.as_bool() ? "true" : "false");
  if (value.is_number()) return out + std::string(value.as_number().text());
  if (value.is_string()) return out + value.as_string();
  return std::nullopt;
}

std::string status_with_reason(std::uint16_t status) {
  static constexpr std::pair<std::uint16_t, std::string_view> kReasons[] = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  // 404 becomes "404 Not Found"; a number not in the table, such as 299, becomes "299 <unknown
  // status code>".
  for (const auto& [code, reason] : kReasons) {
    if (code == status) return fmt::format("{} {}", status, reason);
  }
  return fmt::format("{} <unknown status code>", status);
}

}  // namespace vimo::http
