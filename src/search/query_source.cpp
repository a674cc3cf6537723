/*
 * Builds search errors and turns them into text. Each factory fills only the fields its kind uses
 * and leaves the rest empty, so code that reads `failed_status` or `causes` must allow for none.
 * `chain_text` quotes the text from `to_string` and appends the causes.
 */
#include "src/search/query_source.h"

#include <fmt/format.h>

namespace vimo::search {

QuerySourceError QuerySourceError::http_request(std::optional<std::uint16_t> failed_status,
                                                std::vector<std::string> causes) {
  return {Kind::kHttpRequestError, {}, failed_status, std::move(causes)};
}

QuerySourceError QuerySourceError::decode(std::string decoding_error) {
  return {Kind::kDecodeError, {}, std::nullopt, {std::move(decoding_error)}};
}

QuerySourceError QuerySourceError::timeout() { return {Kind::kTimeout, {}, std::nullopt, {}}; }

QuerySourceError QuerySourceError::internal(std::string text) {
  return {Kind::kInternalError, std::move(text), std::nullopt, {}};
}

std::string QuerySourceError::to_string() const {
  switch (kind) {
    case Kind::kHttpRequestError:
      return "HTTP request error";
    case Kind::kDecodeError:
      return "failed to decode query response";
    case Kind::kTimeout:
      return "search operation timed out";
    // Leaves the switch for the one message that carries `text`.
    case Kind::kInternalError:
      break;
  }
  return fmt::format("an internal error occurred: '{}'", text);
}

// For example, `decode("bad")` gives `'failed to decode query response', caused by: ['bad']`;
// without causes the quoted display text stands alone.
std::string QuerySourceError::chain_text() const {
  std::string out = "'" + to_string() + "'";
  if (causes.empty()) return out;
  out += ", caused by: [";
  for (std::size_t i = 0; i < causes.size(); ++i) {
    if (i > 0) out += ' ';
    out += "'" + causes[i] + "'";
  }
  out += "]";
  return out;
}

}  // namespace vimo::search
