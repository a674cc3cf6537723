/*
 * Turns a streamed HTTP body into events: a line is read, stripped of its ending, checked as
 * UTF-8, counted and emitted, and then the next one is awaited. The running totals serve both the
 * log lines and the result, and a failure ends the loop without taking back lines already emitted.
 */
#include "src/assistant/chat/reply_lines.h"

#include "lib/common/utf8.h"
#include "src/util/logging/log.h"
#include "src/util/logging/logging.h"

VIMO_LOG_TARGET("vimo_lib::assistant");

namespace vimo::assistant {
namespace {

std::string_view variant_name(ReplyVariant variant) {
  switch (variant) {
    case ReplyVariant::kChatCreate:
      return "chat_create";
    case ReplyVariant::kChatChat:
      return "chat_chat";
    case ReplyVariant::kAskAi:
      return "ask_ai";
  }
  return "";
}

// The line without its "\n" and one "\r" before it.
void strip_line_end(std::string& line) {
  // The order matters: the "\r" is last only once the "\n" is gone. "a\r\r\n" becomes "a\r".
  if (line.ends_with('\n')) line.pop_back();
  if (line.ends_with('\r')) line.pop_back();
}

}  // namespace

runtime::Task<std::expected<ForwardedReply, http::TransportError>> forward_reply_lines(
    http::HttpResponse response, std::string client_id, ReplyVariant variant, EventSink& events) {
  const std::string_view name = variant_name(variant);
  if (variant == ReplyVariant::kChatCreate) {
    LOG_INFO("client_id_create: {}", client_id);
  } else if (variant == ReplyVariant::kChatChat) {
    LOG_INFO("client_id: {}", client_id);
  }
  ForwardedReply sent;
  bool first_pending = variant == ReplyVariant::kChatChat;
  // Reads from `response.body`, which the coroutine's own parameter keeps alive across the
  // suspensions.
  http::LineReader reader(response.body);
  for (;;) {
    auto next = co_await reader.next_line();
    if (!next) {
      LOG_WARN("{} reply for [{}] failed after {} lines ({} bytes): {}", name, client_id,
               sent.lines, sent.bytes, next.error().message);
      co_return std::unexpected(std::move(next).error());
    }
    // A successful read without a line is the end of the body; an empty line still holds a string
    // and is forwarded.
    if (!*next) break;
    std::string line = std::move(**next);
    strip_line_end(line);
    if (!is_valid_utf8(line)) {
      http::TransportError error{
          http::TransportError::Kind::kBrokenReply,
          "reply line " + std::to_string(sent.lines + 1) + " is not valid UTF-8"};
      LOG_WARN("{} reply for [{}] failed after {} lines ({} bytes): {}", name, client_id,
               sent.lines, sent.bytes, error.message);
      co_return std::unexpected(std::move(error));
    }
    // Conversation content never reaches the log, at any level: only its size.
    LOG_TRACE("Received chat stream line: [{} bytes]", line.size());
    if (first_pending) {
      LOG_TRACE("first stream line: [{} bytes]", line.size());
      first_pending = false;
    }
    ++sent.lines;
    // Counted before the emit, which moves the text out of `line`.
    sent.bytes += line.size();
    events.emit(client_id, json::Value(std::move(line)));
  }
  LOG_INFO("{} reply for [{}] ended: {} lines, {} bytes", name, client_id, sent.lines, sent.bytes);
  co_return sent;
}

}  // namespace vimo::assistant
