// The failures of a request to a server, and the structured error body a server sends with a
// failed status.
//
// `TransportError` is the HTTP client's own error (what libcurl reported, or a time-out or
// cancellation of ours); `HttpRequestError` is what the request helpers return: externally
// tagged by variant name in its JSON form, with a display text, a debug form and, for the
// two variants that wrap a transport error, a cause for the error chain. `ApiError` and
// `ApiErrorCause` are read from a failed reply's body; a body that is not such a record
// simply yields no `ApiError`.
//
// Plain values; any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lib/common/error_ref.h"
#include "lib/json/value.h"

namespace vimo::http {

// An error of the HTTP client itself.
struct TransportError {
  enum class Kind : std::uint8_t {
    kInvalidUrl,   // the URL does not parse or names an unsupported scheme
    kConnect,      // name lookup, refused connection, proxy
    kTls,          // handshake or certificate check
    kTimeout,      // a connect, read or total time-out ran out
    kCancelled,    // the awaiting task was cancelled, or the client was shut down
    kBrokenReply,  // the connection broke or the reply was malformed
    kTooLarge,     // a reply body or a streamed line beyond its size limit
    kOther,
  };
  Kind kind = Kind::kOther;
  std::string message;  // libcurl's text and details, or ours

  std::string to_string() const { return message; }
  bool is_timeout() const { return kind == Kind::kTimeout; }
};

// A heap-held value with value semantics, for the recursive `caused_by`.
template <class T>
class Box {
 public:
  Box() : value_(std::make_unique<T>()) {}
  explicit Box(T value) : value_(std::make_unique<T>(std::move(value))) {}
  Box(const Box& other) : value_(std::make_unique<T>(*other.value_)) {}
  Box(Box&&) noexcept = default;
  Box& operator=(const Box& other) {
    if (this != &other) value_ = std::make_unique<T>(*other.value_);
    return *this;
  }
  Box& operator=(Box&&) noexcept = default;
  T& operator*() { return *value_; }
  const T& operator*() const { return *value_; }
  T* operator->() { return value_.get(); }
  const T* operator->() const { return value_.get(); }

 private:
  std::unique_ptr<T> value_;
};

struct ApiErrorCause {
  std::optional<std::vector<ApiErrorCause>> root_cause;
  std::optional<std::string> type;
  std::optional<std::string> reason;
  std::optional<Box<ApiErrorCause>> caused_by;
};

struct ApiError {
  std::optional<ApiErrorCause> error;
  std::optional<std::uint16_t> status;
};

// The `ApiError` a reply body holds, or nothing when the body is not exactly one such record
// (never a partial one).
std::optional<ApiError> parse_api_error(std::string_view body);

// JSON forms; absent fields are written as null.
json::Value api_error_to_json(const ApiError& error);
// Debug forms: ApiError { error: Some(ApiErrorCause { … }), status: None }.
std::string debug_string(const ApiError& error);
std::string debug_string(const ApiErrorCause& cause);

namespace http_error {
struct SendError {
  TransportError source;
};
struct DecodeResponseError {
  TransportError source;
};
struct ConnectionTimeout {};
struct RequestFailed {
  std::uint16_t status = 0;
  std::optional<std::string> error_response_body_str;
  std::optional<ApiError> vimo_server_api_error_response_body;
};
struct ServerNotFound {
  std::string id;
};
}  // namespace http_error

struct HttpRequestError : std::variant<http_error::SendError, http_error::DecodeResponseError,
                                       http_error::ConnectionTimeout, http_error::RequestFailed,
                                       http_error::ServerNotFound> {
  using variant::variant;

  std::string to_string() const;
  // The transport error of SendError and DecodeResponseError; null for the others.
  const TransportError* cause() const;
  // "HttpRequestError :: SendError" and so on.
  std::string description() const;
  std::string debug_string() const;
  // The status of RequestFailed.
  std::optional<std::uint16_t> status() const;
};

// The externally tagged JSON form for the interface.
json::Value serialize_http_request_error(const HttpRequestError& error);
// The entry {"source": <JSON form of error>} that errors wrapping a request error use.
json::Object serialize_error_source(const HttpRequestError& error);

// A text in the debug notation (json::debug_quoted): double quotes, backslash escapes,
// \u{hex} for controls, bytes that are not UTF-8 as \x{hex}.
std::string debug_quote(std::string_view text);

}  // namespace vimo::http
