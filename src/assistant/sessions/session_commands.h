// The chat-session commands, thin pass-throughs to the server that keeps the sessions:
//   open_session_chat, close_session_chat, cancel_session_chat  POST /chat/<id>/_open|...
//   delete_session_chat    DELETE /chat/<id>                    true, or the request error
//   update_session_chat    PUT /chat/<id> {"title","context"}   true for 2xx, else false
//   session_chat_history   GET /chat/<id>/_history?from=&size=
//   chat_history           GET /chat/_history?from=&size=[&query=]
// The text-returning commands answer the reply body as a JSON string. A status outside
// 200..299 fails with the JSON form of RequestFailed (with the body and the server's error
// object when the body holds them). The session id is percent-encoded as one path
// segment. No state is kept; each call sends one request.
//
// Registered at start-up; the HTTP client outlives the command table.
#pragma once

#include "src/dispatch/command_table.h"
#include "src/server/http_client.h"

namespace vimo::assistant {

void register_session_commands(dispatch::CommandTable& table, server::HttpClient& http);

}  // namespace vimo::assistant
