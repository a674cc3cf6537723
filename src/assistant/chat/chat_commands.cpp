/*
 * Turns three page commands into one POST each and relays the streamed reply as events. The
 * registered handlers copy their arguments into values and start a coroutine: send_chat serves
 * both session commands through a ChatCall, ask_ai has its own request and error form. Each
 * coroutine checks the status before it hands the response to forward_reply_lines, so a refused
 * request emits no line, and it answers null only after that call has returned.
 */
#include "src/assistant/chat/chat_commands.h"

#include <optional>
#include <string>
#include <vector>

#include "lib/json/writer.h"
#include "src/assistant/chat/icon_members.h"
#include "src/assistant/chat/query_params.h"
#include "src/assistant/chat/reply_lines.h"
#include "src/common/http/requests.h"
#include "src/util/logging/log.h"
#include "src/util/logging/logging.h"

VIMO_LOG_TARGET("vimo_lib::assistant");

namespace vimo::assistant {
namespace {

using dispatch::CommandArgs;
using dispatch::error_text;
using dispatch::HandlerResult;
using runtime::Task;
using Strings = std::vector<std::string>;

bool is_success(std::uint16_t status) { return status >= 200 && status <= 299; }

// The message of a chat call: its compact JSON body, members only when given.
struct ChatMessage {
  // Absent and empty are kept apart: an empty message given next to attachments is still sent as
  // "message":"", an absent one leaves no member in the body.
  std::optional<std::string> message;
  std::optional<Strings> attachments;

  // One filled part is enough: an empty message with attachments ["a1"] counts as something to
  // send.
  bool empty() const {
    return (!message || message->empty()) && (!attachments || attachments->empty());
  }
  std::string to_json_text() const {
    json::Object body;
    if (message) body.insert_or_assign("message", *message);
    if (attachments) {
      json::Array list;
      for (const std::string& a : *attachments) list.emplace_back(a);
      body.insert_or_assign("attachments", std::move(list));
    }
    return json::to_compact(body);
  }
};

// Holds everything by value, because the coroutine suspends while it waits and must not depend on
// the command's arguments.
struct ChatCall {
  std::string server_id;
  std::string path;
  ChatMessage message;
  QueryParamsMap query_params;
  std::string client_id;
  ReplyVariant variant;
};

Task<HandlerResult> send_chat(ChatServices s, ChatCall call) {
  if (call.message.empty()) co_return error_text("Message and attachments are empty");
  // Logs sizes only; the text of the message stays out of the log.
  LOG_DEBUG("chat message: {} bytes, {} attachments",
            call.message.message ? call.message.message->size() : 0,
            call.message.attachments ? call.message.attachments->size() : 0);
  // Two members are moved out while others are read in the same call. They are different members,
  // so the unspecified order in which arguments are evaluated does not matter.
  auto response = co_await s.http.advanced_post(
      std::move(call.server_id), std::move(call.path), std::nullopt,
      query_params_to_query_strings(call.query_params), call.message.to_json_text());
  if (!response) co_return error_text("Error sending message: " + response.error().to_string());
  // Tested before the general status check, which would otherwise turn a 429 into "Request failed
  // with status".
  if (response->status == 429) {
    LOG_WARN("Rate limit exceeded for chat create");
    co_return error_text("Rate limited");
  }
  if (!is_success(response->status)) {
    co_return error_text("Request failed with status: " +
                         http::status_with_reason(response->status));
  }
  // Waits until the reply has ended. `client_id` was left in place by the request above and is
  // given away here.
  auto forwarded = co_await forward_reply_lines(std::move(*response), std::move(call.client_id),
                                                call.variant, s.events);
  if (!forwarded) co_return error_text("Reply stream failed: " + forwarded.error().message);
  co_return json::Value(nullptr);
}

Task<HandlerResult> ask_ai(ChatServices s, std::string message, std::string server_id,
                           std::string assistant_id, std::string client_id) {
  // The cleaned question goes out as text: a question that is itself JSON becomes a quoted string
  // in `message`, not a nested object.
  json::Object body{{"message", strip_icon_members(message)}};
  std::string path = "/assistant/" + http::path_segment(assistant_id) + "/_ask";
  auto response =
      co_await s.http.send_request(std::move(server_id), http::Method::kPost, std::move(path),
                                   std::nullopt, std::nullopt, json::to_compact(body));
  if (!response) co_return std::unexpected(http::serialize_http_request_error(response.error()));
  if (response->status == 429) {
    // `assistant_id` was only read when the path was built, so it is still whole here.
    LOG_WARN("Rate limit exceeded for assistant: {}", assistant_id);
    co_return error_text("Rate limited");
  }
  if (!is_success(response->status)) {
    // The reply body is not read, so the error carries the status and both body members become
    // null.
    co_return std::unexpected(http::serialize_http_request_error(
        http::http_error::RequestFailed{response->status, std::nullopt, std::nullopt}));
  }
  auto forwarded = co_await forward_reply_lines(std::move(*response), std::move(client_id),
                                                ReplyVariant::kAskAi, s.events);
  if (!forwarded) {
    // A reply that breaks midway is reported as a decoding error of the request, so the page gets
    // one error shape for this command.
    co_return std::unexpected(http::serialize_http_request_error(
        http::http_error::DecodeResponseError{std::move(forwarded).error()}));
  }
  co_return json::Value(nullptr);
}

}  // namespace

void register_chat_commands(dispatch::CommandTable& table, ChatServices s) {
  // The handlers are plain lambdas, not coroutines: they read `args` completely before they return
  // the task, which owns its values. Nothing in the task refers back to `args` or to the lambda's
  // captures.
  table.add_async("chat_create", [s](CommandArgs& args) {
    ChatCall call;
    call.server_id = args.get<std::string>("serverId");
    // Read as optional, so a call with attachments alone is accepted; send_chat refuses it when
    // both are missing or empty.
    call.message.message = args.get<std::optional<std::string>>("message");
    call.message.attachments = args.get<std::optional<Strings>>("attachments");
    call.query_params = query_params_command_arg(args, "queryParams");
    call.client_id = args.get<std::string>("clientId");
    call.path = "/chat/_create";
    call.variant = ReplyVariant::kChatCreate;
    return send_chat(s, std::move(call));
  });
  table.add_async("chat_chat", [s](CommandArgs& args) {
    ChatCall call;
    call.server_id = args.get<std::string>("serverId");
    std::string session = args.get<std::string>("sessionId");
    call.message.message = args.get<std::optional<std::string>>("message");
    call.message.attachments = args.get<std::optional<Strings>>("attachments");
    call.query_params = query_params_command_arg(args, "queryParams");
    call.client_id = args.get<std::string>("clientId");
    // The session id becomes one segment: "../x" gives "/chat/..%2Fx/_chat".
    call.path = "/chat/" + http::path_segment(session) + "/_chat";
    call.variant = ReplyVariant::kChatChat;
    return send_chat(s, std::move(call));
  });
  table.add_async("ask_ai", [s](CommandArgs& args) {
    // A plain string, not an optional one, as a quick question has no attachments to stand in for
    // it.
    auto message = args.get<std::string>("message");
    auto server_id = args.get<std::string>("serverId");
    auto assistant_id = args.get<std::string>("assistantId");
    auto client_id = args.get<std::string>("clientId");
    return ask_ai(s, std::move(message), std::move(server_id), std::move(assistant_id),
                  std::move(client_id));
  });
}

}  // namespace vimo::assistant
