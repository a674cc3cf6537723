// Forwarding a streamed reply to the page, line by line, as the lines complete.
//
// A reply line is the body's text up to a line feed, without it and without one carriage
// return before it; the last line may lack its line feed; an empty line is a line. Each
// line is emitted on the event named by the caller's client id as a JSON string, before
// the next one is read, so a call's lines reach the page in body order. Memory per call is
// the transfer's buffer plus the longest line; a line longer than `http::kMaxLineBytes`
// ends the reply with a failure, as do a broken transfer and a line that is not UTF-8
// (after the lines already sent). Line contents are never logged: each line's size at
// trace level, the summary (lines and bytes) at info level.
//
// The coroutine resumes on the awaiting task's executor, holds no thread while it waits for
// the network, and honours cancellation as the HTTP client does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>

#include "src/common/http/http_client.h"
#include "src/ports/event_sink.h"
#include "src/runtime/runtime.h"

namespace vimo::assistant {

enum class ReplyVariant : std::uint8_t { kChatCreate, kChatChat, kAskAi };

struct ForwardedReply {
  std::size_t lines = 0;
  std::size_t bytes = 0;
};

// Forwards every line of `response`'s body on the event `client_id` of `events`.
// REQUIRES: the response's status is from 200 to 299; `events` outlives the call.
runtime::Task<std::expected<ForwardedReply, http::TransportError>> forward_reply_lines(
    http::HttpResponse response, std::string client_id, ReplyVariant variant, EventSink& events);

}  // namespace vimo::assistant
