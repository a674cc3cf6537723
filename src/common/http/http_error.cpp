/*
 * Turns request failures into their display, debug and JSON forms, and reads the structured error
 * body of a failed reply. One set of record descriptions drives both the parsing and the writing
 * of `ApiError`, while the debug text is built by hand through overloads that call each other down
 * the cause tree. The `HttpRequestError` members pick their result by the variant's active
 * alternative, and a name table indexed by that alternative supplies the tag. A wrapped transport
 * error shows up in the debug and JSON forms and through `cause`, but not in the display text.
 */
#include "src/common/http/http_error.h"

#include <fmt/format.h>

#include "lib/common/error_chain.h"
#include "lib/common/overloaded.h"
#include "lib/json/binding.h"
#include "lib/json/format.h"
#include "src/common/error/error_json.h"

namespace vimo::json {

// Makes a `Box` invisible in JSON: the held value is read and written as if it stood there
// directly, so `caused_by` is a plain nested object.
template <class T>
struct Codec<http::Box<T>> {
  template <class Src>
  static Result<void> read(Src& src, http::Box<T>& out) {
    // Reads into the value in place; this needs `out` to hold one, which a default-made `Box`
    // does.
    return Codec<T>::read(src, *out);
  }
  static void write(Writer& w, const http::Box<T>& v) { Codec<T>::write(w, *v); }
};

}  // namespace vimo::json

namespace vimo::http {

// Every field may be missing, in the object form and at the end of the array form.
constexpr auto json_record(std::type_identity<ApiErrorCause>) {
  using json::field;
  // The order of the fields matters: it is the order in which they are written, and the array form
  // is matched by position.
  return json::record<ApiErrorCause>("struct ApiErrorCause",
                                     field("root_cause", &ApiErrorCause::root_cause).defaulted(),
                                     field("type", &ApiErrorCause::type).defaulted(),
                                     field("reason", &ApiErrorCause::reason).defaulted(),
                                     field("caused_by", &ApiErrorCause::caused_by).defaulted());
}

constexpr auto json_record(std::type_identity<ApiError>) {
  using json::field;
  // With this order "[null]" is a record whose `error` is absent and whose `status` is left at its
  // default.
  return json::record<ApiError>("struct ApiError", field("error", &ApiError::error).defaulted(),
                                field("status", &ApiError::status).defaulted());
}

std::optional<ApiError> parse_api_error(std::string_view body) {
  // The parse error is dropped here, so a caller cannot tell an empty body from malformed JSON or
  // a status out of range.
  auto parsed = json::from_text<ApiError>(body);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

json::Value api_error_to_json(const ApiError& error) { return json::to_value(error); }

std::string debug_quote(std::string_view text) { return json::debug_quoted(text); }

namespace {

// `render` is called only when a value is present and must return text that can be appended to a
// string.
template <class T, class F>
std::string debug_optional(const std::optional<T>& v, F&& render) {
  if (!v) return "None";
  return "Some(" + render(*v) + ")";
}

std::string debug_text(const std::string& s) { return debug_quote(s); }

}  // namespace

std::string debug_string(const ApiErrorCause& cause) {
  // Calls `debug_string` for each element, which comes back here for nested root causes; the
  // recursion goes as deep as the cause tree does. An empty list gives "[]", distinct from the
  // "None" of an absent one.
  auto list = [](const std::vector<ApiErrorCause>& causes) {
    std::string out = "[";
    for (std::size_t i = 0; i < causes.size(); ++i) {
      if (i > 0) out += ", ";
      out += debug_string(causes[i]);
    }
    return out + "]";
  };
  // Doubled braces are fmt's escape for literal ones. A cause with just the type "a" gives:
  // ApiErrorCause { root_cause: None, type: Some("a"), reason: None, caused_by: None }.
  return fmt::format("ApiErrorCause {{ root_cause: {}, type: {}, reason: {}, caused_by: {} }}",
                     debug_optional(cause.root_cause, list), debug_optional(cause.type, debug_text),
                     debug_optional(cause.reason, debug_text),
                     debug_optional(cause.caused_by,
                                    [](const Box<ApiErrorCause>& c) { return debug_string(*c); }));
}

// The lambdas are needed because `debug_string` and `std::to_string` are overloaded, and an
// overloaded name cannot be deduced as the `render` argument.
std::string debug_string(const ApiError& error) {
  return fmt::format(
      "ApiError {{ error: {}, status: {} }}",
      debug_optional(error.error, [](const ApiErrorCause& c) { return debug_string(c); }),
      debug_optional(error.status, [](std::uint16_t s) { return std::to_string(s); }));
}

namespace {

// The error's `kind` is left out, so two errors that differ only in kind print alike.
std::string debug_transport(const TransportError& e) {
  return "TransportError { message: " + debug_quote(e.message) + " }";
}

}  // namespace

// `std::visit` needs one return type from every branch, so the branches that return a literal
// declare `std::string`. The cast hands it the variant base instead of the derived struct.
std::string HttpRequestError::to_string() const {
  return std::visit(
      Overloaded{
          [](const http_error::SendError&) -> std::string { return "failed to send HTTP request"; },
          [](const http_error::DecodeResponseError&) -> std::string {
            return "failed to decode HTTP response";
          },
          [](const http_error::ConnectionTimeout&) -> std::string {
            return "connection timed out";
          },
          [](const http_error::RequestFailed& e) -> std::string {
            // `debug_string` is qualified because inside a member function the plain name finds
            // the member `HttpRequestError::debug_string`, which hides the free functions.
            return fmt::format(
                "HTTP request failed, status '{}', response body '{}', vimo_server_api_error: '{}'",
                e.status, debug_optional(e.error_response_body_str, debug_text),
                debug_optional(e.vimo_server_api_error_response_body,
                               [](const ApiError& a) { return vimo::http::debug_string(a); }));
          },
          [](const http_error::ServerNotFound& e) -> std::string {
            return "no Vimo server with specific ID '" + e.id + "' exists";
          },
      },
      static_cast<const variant&>(*this));
}

// The pointer leads into this error object, so it must not outlive the error or be kept across an
// assignment to it.
const TransportError* HttpRequestError::cause() const {
  if (const auto* e = std::get_if<http_error::SendError>(this)) return &e->source;
  if (const auto* e = std::get_if<http_error::DecodeResponseError>(this)) return &e->source;
  return nullptr;
}

namespace {
// Indexed by `index()`, so the names must stand in the order of the alternatives in
// `HttpRequestError`; a new alternative needs its name at the same position. `ServerNotFound`, for
// example, is the fifth alternative and has index 4.
constexpr std::string_view kVariantNames[] = {
    "SendError", "DecodeResponseError", "ConnectionTimeout", "RequestFailed", "ServerNotFound"};
}

std::string HttpRequestError::description() const {
  return "HttpRequestError :: " + std::string(kVariantNames[index()]);
}

// Nothing is returned for failures that carry no reply status, such as a time-out.
std::optional<std::uint16_t> HttpRequestError::status() const {
  if (const auto* e = std::get_if<http_error::RequestFailed>(this)) return e->status;
  return std::nullopt;
}

// Unlike the display text, this form names the variant and its fields, and includes the transport
// error's message.
std::string HttpRequestError::debug_string() const {
  return std::visit(
      Overloaded{
          [](const http_error::SendError& e) {
            return "SendError { source: " + debug_transport(e.source) + " }";
          },
          [](const http_error::DecodeResponseError& e) {
            return "DecodeResponseError { source: " + debug_transport(e.source) + " }";
          },
          [](const http_error::ConnectionTimeout&) -> std::string { return "ConnectionTimeout"; },
          [](const http_error::RequestFailed& e) {
            return fmt::format(
                "RequestFailed {{ status: {}, error_response_body_str: {}, "
                "vimo_server_api_error_response_body: {} }}",
                e.status, debug_optional(e.error_response_body_str, debug_text),
                debug_optional(e.vimo_server_api_error_response_body,
                               [](const ApiError& a) { return vimo::http::debug_string(a); }));
          },
          [](const http_error::ServerNotFound& e) {
            return "ServerNotFound { id: " + debug_quote(e.id) + " }";
          },
      },
      static_cast<const variant&>(*this));
}

json::Value serialize_http_request_error(const HttpRequestError& error) {
  // Wraps the content in an object with one key, the variant's name, as in
  // {"ServerNotFound":{"id":"abc"}}.
  auto tagged = [&](json::Object content) {
    return json::Value(
        json::Object{{std::string(kVariantNames[error.index()]), std::move(content)}});
  };
  return std::visit(
      Overloaded{
          [&](const http_error::SendError& e) {
            // The source is written as its error chain text, which puts the message in single
            // quotes: "refused" becomes the JSON string "'refused'".
            return tagged(json::Object{{"source", common::error_as_text(e.source)}});
          },
          [&](const http_error::DecodeResponseError& e) {
            return tagged(json::Object{{"source", common::error_as_text(e.source)}});
          },
          [](const http_error::ConnectionTimeout&) { return json::Value("ConnectionTimeout"); },
          [&](const http_error::RequestFailed& e) {
            // The reply body stays a string even when it holds JSON. An absent body is written as
            // null, so the key is present either way.
            json::Value body = e.error_response_body_str ? json::Value(*e.error_response_body_str)
                                                         : json::Value(nullptr);
            json::Value api = e.vimo_server_api_error_response_body
                                  ? api_error_to_json(*e.vimo_server_api_error_response_body)
                                  : json::Value(nullptr);
            return tagged(json::Object{{"status", json::Value(e.status)},
                                       {"error_response_body_str", std::move(body)},
                                       {"vimo_server_api_error_response_body", std::move(api)}});
          },
          [&](const http_error::ServerNotFound& e) {
            return tagged(json::Object{{"id", json::Value(e.id)}});
          },
      },
      static_cast<const HttpRequestError::variant&>(error));
}

json::Object serialize_error_source(const HttpRequestError& error) {
  return json::Object{{"source", serialize_http_request_error(error)}};
}

}  // namespace vimo::http
