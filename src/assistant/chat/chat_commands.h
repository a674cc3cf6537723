// The chat commands: `chat_create` (the first message of a new session), `chat_chat` (a
// further message into a session) and `ask_ai` (a quick question to an assistant). Each
// sends one POST through the server registry's request functions and forwards the
// streamed reply's lines on the event named by the call's `clientId`
// (reply_lines.h); the command answers null once the reply has ended, so the page has
// every line before the result. A reply that breaks, holds a line that is not UTF-8 or a
// line beyond the line cap fails the command after the lines already sent.
//
// Failures of `chat_create` and `chat_chat` are texts ("Rate limited", "Request failed
// with status: 404 Not Found", "Error sending message: ...", "Reply stream failed: ...");
// failures of `ask_ai` are the JSON form of the request error, "Rate limited" for 429.
// Ids put into a path are percent-encoded as one segment.
//
// Registered at start-up; the services outlive the command table. Calls run side by side,
// sharing nothing but the registry and the HTTP client.
#pragma once

#include "src/dispatch/command_table.h"
#include "src/ports/event_sink.h"
#include "src/server/http_client.h"

namespace vimo::assistant {

struct ChatServices {
  server::HttpClient& http;
  EventSink& events;
};

void register_chat_commands(dispatch::CommandTable& table, ChatServices services);

}  // namespace vimo::assistant
