// What a command answers: a JSON value, or finished JSON text that the bridge passes
// through as it is, or an error (a text or an error record's JSON object). Plain values;
// any thread.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <utility>

#include "lib/json/value.h"

namespace vimo::dispatch {

// A successful reply's value. `json_text`, when set, is the value already written as
// compact JSON (for large replies built as text); the bridge splices it in unparsed.
// REQUIRES: json_text, when set, is one valid JSON value.
struct ReplyValue {
  ReplyValue() = default;  // null
  ReplyValue(json::Value v) : value(std::move(v)) {}  // NOLINT: implicit
  static ReplyValue from_json_text(std::string text) {
    ReplyValue r{json::Value()};
    r.json_text = std::move(text);
    return r;
  }
  json::Value value;
  std::string json_text;
};

// A handler's outcome: the reply value, or the error (a text or an error object).
using HandlerResult = std::expected<ReplyValue, json::Value>;

inline HandlerResult error_text(std::string text) {
  return std::unexpected(json::Value(std::move(text)));
}

// One reply on its way to the page: `ok` with `value` (or `json_text`, see ReplyValue),
// or not `ok` with the error in `value`.
struct Reply {
  bool ok = true;
  json::Value value;
  std::string json_text;

  static Reply from(HandlerResult result) {
    if (!result) return Reply{false, std::move(result.error()), {}};
    return Reply{true, std::move(result->value), std::move(result->json_text)};
  }
};

using Resolver = std::function<void(Reply)>;

}  // namespace vimo::dispatch
