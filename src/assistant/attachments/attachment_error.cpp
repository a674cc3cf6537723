/*
 * Converts an attachment failure to JSON by visiting the variant and wrapping the active
 * alternative's one field with `tagged`.
 */
#include "src/assistant/attachments/attachment_error.h"

namespace vimo::assistant {
namespace {

// For example, variant "ServerNotFound", field "id" and value "x" give
// {"ServerNotFound":{"id":"x"}}.
json::Value tagged(std::string_view variant, std::string_view field, json::Value value) {
  return json::Object{{std::string(variant), json::Object{{std::string(field), std::move(value)}}}};
}

}  // namespace

json::Value attachment_error_to_json(const AttachmentError& error) {
  using namespace attachment_error;
  return std::visit(
      [](const auto& e) -> json::Value {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, FileNotFound>) {
          return tagged("FileNotFound", "file", json::Value(e.file));
        } else if constexpr (std::is_same_v<E, Io>) {
          return tagged("Io", "source", json::Value(e.source));
        } else if constexpr (std::is_same_v<E, NoFilename>) {
          return tagged("NoFilename", "file", json::Value(e.file));
        } else if constexpr (std::is_same_v<E, NonUtf8Filename>) {
          json::Array bytes;
          // Reading as unsigned char keeps bytes above 127 positive: the bytes 66 FF (hex) become
          // [102,255], where a signed char would turn FF into a huge number.
          for (unsigned char c : e.filename) bytes.emplace_back(static_cast<std::uint64_t>(c));
          return tagged("NonUtf8Filename", "filename", json::Object{{"Unix", std::move(bytes)}});
        } else if constexpr (std::is_same_v<E, ServerNotFound>) {
          return tagged("ServerNotFound", "id", json::Value(e.id));
        } else if constexpr (std::is_same_v<E, attachment_error::HttpRequestError>) {
          return tagged("HttpRequestError", "source", http::serialize_http_request_error(e.source));
        } else {
          // The last branch takes whatever is left, today JsonDecodingError. A new alternative
          // needs its own branch above, or it would be labelled as this one if it has a `source`.
          return tagged("JsonDecodingError", "source", json::Value(e.source));
        }
      },
      error);
}

}  // namespace vimo::assistant
