/*
 * Reads a reply body as it streams in, either whole up to a limit or cut into lines, and holds the
 * small helpers for method names, header lookup and upload files. Pieces flow from the client's
 * source through `HttpBody::next`, which `read_all` and `LineReader` both call, so releasing the
 * source there ends the body for either of them. `LineReader` adds a buffer that carries an
 * unfinished line from one piece to the next.
 */
#include "src/common/http/http_client.h"

#include <strings.h>
#include <unistd.h>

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

FormFile::~FormFile() {
  if (fd_ >= 0) ::close(fd_);
}

// The result views the string inside `headers`, so it is valid only while that list is unchanged.
std::optional<std::string_view> find_header(const HeaderList& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (key.size() == name.size() && ::strncasecmp(key.data(), name.data(), name.size()) == 0) {
      return value;
    }
  }
  return std::nullopt;
}

Task<BodyResult<std::optional<std::string>>> HttpBody::next() {
  // No source means a default-made body or one already ended or failed, so a call after a failure
  // reports the end, not the error again.
  if (!source_) co_return std::optional<std::string>();
  auto piece = co_await source_->next();
  if (!piece || !*piece) source_.reset();  // ended or failed: release the transfer
  co_return piece;
}

Task<BodyResult<std::string>> HttpBody::read_all(std::size_t limit) {
  std::string all;
  for (;;) {
    auto piece = co_await next();
    if (!piece) co_return std::unexpected(std::move(piece).error());
    if (!*piece) co_return all;
    // `all` never exceeds `limit`, so the subtraction cannot wrap: with a limit of 10 and 8 bytes
    // held, a piece of 3 fails because 3 > 2.
    if ((*piece)->size() > limit - all.size()) {
      source_.reset();  // aborts the transfer
      co_return std::unexpected(TransportError{
          TransportError::Kind::kTooLarge,
          "the reply body is larger than the limit of " + std::to_string(limit) + " bytes"});
    }
    all += **piece;
  }
}

Task<BodyResult<std::optional<std::string>>> LineReader::next_line() {
  for (;;) {
    // The search skips bytes already scanned: with "cd" left over and "e\n" appended, it starts at
    // the "e".
    if (auto nl = pending_.find('\n', start_ + scanned_); nl != std::string::npos) {
      // The "\n" is not counted, so a line of exactly `max_line_` bytes passes. On failure
      // `start_` stays put, and a repeated call fails the same way.
      if (nl - start_ > max_line_) co_return std::unexpected(too_long());
      std::string line = pending_.substr(start_, nl + 1 - start_);
      start_ = nl + 1;
      scanned_ = 0;
      co_return std::optional<std::string>(std::move(line));
    }
    scanned_ = pending_.size() - start_;
    if (scanned_ > max_line_) co_return std::unexpected(too_long());
    // The lines taken so far leave the buffer at once, not one by one.
    pending_.erase(0, start_);
    start_ = 0;
    if (ended_) {
      if (pending_.empty()) co_return std::optional<std::string>();
      std::string last = std::move(pending_);
      pending_.clear();
      scanned_ = 0;
      co_return std::optional<std::string>(std::move(last));
    }
    auto piece = co_await body_.next();
    if (!piece) co_return std::unexpected(std::move(piece).error());
    if (!*piece) {
      ended_ = true;
      continue;
    }
    pending_ += **piece;
  }
}

TransportError LineReader::too_long() const {
  return TransportError{
      TransportError::Kind::kTooLarge,
      "a line of the reply is longer than the limit of " + std::to_string(max_line_) + " bytes"};
}

}  // namespace vimo::http
