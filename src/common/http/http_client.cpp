#include "src/common/http/http_client.h"

#include <strings.h>

namespace vimo::http {

std::string_view method_name(Method method) {
  switch (method) {
    case Method::kGet:
      return "GET";
    case Method::kPost:
      return "POST";
    case Method::kPut:
      return "PUT";
    case Method::kDelete:
      return "DELETE";
  }
  return "GET";
}

std::optional<std::string_view> find_header(const HeaderList& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (key.size() == name.size() && ::strncasecmp(key.data(), name.data(), name.size()) == 0) {
      return value;
    }
  }
  return std::nullopt;
}

Task<BodyResult<std::optional<std::string>>> HttpBody::next() {
  if (!source_) co_return std::optional<std::string>();
  auto piece = co_await source_->next();
  if (!piece || !*piece) source_.reset();  // ended or failed: release the transfer
  co_return piece;
}

Task<BodyResult<std::string>> HttpBody::read_all() {
  std::string all;
  for (;;) {
    auto piece = co_await next();
    if (!piece) co_return std::unexpected(std::move(piece).error());
    if (!*piece) co_return all;
    all += **piece;
  }
}

}  // namespace vimo::http
