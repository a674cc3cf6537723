/*
 * Each command reads its arguments from the call and hands them to a coroutine that sends one
 * request through the shared `server::HttpClient`. Open, close, cancel and both history commands
 * pass the response to `body_text`, which answers the body or a serialised request error. Delete
 * and update look at the status alone and answer a boolean. Nothing is remembered between calls.
 */
#include "src/assistant/sessions/session_commands.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/json/writer.h"
#include "src/assistant/chat/query_params.h"
#include "src/common/http/requests.h"

namespace vimo::assistant {
namespace {

using dispatch::CommandArgs;
using dispatch::HandlerResult;
using runtime::Task;
using RequestResult = http::HttpResult<http::HttpResponse>;

bool is_success(std::uint16_t status) { return status >= 200 && status <= 299; }

HandlerResult request_error(const http::HttpRequestError& error) {
  return std::unexpected(http::serialize_http_request_error(error));
}

// Only the session id is encoded; `suffix` is appended as it stands, so it must already be a valid
// path. "s1" with "/_open" gives "/chat/s1/_open".
std::string session_path(const std::string& session, std::string_view suffix = {}) {
  return "/chat/" + http::path_segment(session) + std::string(suffix);
}

// The reply body as a JSON string; a status outside 200..299 is a RequestFailed.
Task<HandlerResult> body_text(RequestResult response) {
  if (!response) co_return request_error(response.error());
  // Copied out first because the next line moves the response away.
  const std::uint16_t status = response->status;
  // The body is read whatever the status, since a failure reports it too; a body that cannot be
  // read is answered as that error instead of the status.
  auto text = co_await http::get_response_body_text(std::move(*response));
  if (!text) co_return request_error(text.error());
  if (!is_success(status)) {
    // A redirect that was not followed: no content for the page.
    http::http_error::RequestFailed failed{status, std::nullopt, std::nullopt};
    // An empty body leaves both optional fields null. The parse has to come before the move, which
    // empties `text`.
    if (!text->empty()) {
      failed.vimo_server_api_error_response_body = http::parse_api_error(*text);
      failed.error_response_body_str = std::move(*text);
    }
    co_return request_error(failed);
  }
  co_return json::Value(std::move(*text));
}

// The strings are taken by value so that the coroutine frame owns them while the request is
// pending. `action` is only a view, so it must refer to text that outlives the call, such as a
// literal.
Task<HandlerResult> post_session(server::HttpClient& http, std::string server_id,
                                 std::string session, std::string_view action,
                                 std::optional<std::vector<std::string>> query) {
  auto response = co_await http.post(std::move(server_id), session_path(session, action),
                                     std::move(query), std::nullopt);
  co_return co_await body_text(std::move(response));
}

Task<HandlerResult> delete_session(server::HttpClient& http, std::string server_id,
                                   std::string session) {
  auto response = co_await http.delete_(std::move(server_id), session_path(session), std::nullopt,
                                        std::nullopt);
  if (!response) co_return request_error(response.error());
  // The body is not read here, so both body fields of the failure are null even if the server sent
  // an explanation.
  if (!is_success(response->status)) {
    co_return request_error(
        http::http_error::RequestFailed{response->status, std::nullopt, std::nullopt});
  }
  co_return json::Value(true);
}

Task<HandlerResult> update_session(server::HttpClient& http, std::string server_id,
                                   std::string session, std::optional<std::string> title,
                                   QueryParamsMap context) {
  // An argument that was not given is left out instead of being sent as null; with neither given
  // the body is "{}".
  json::Object body;
  if (title) body.insert_or_assign("title", std::move(*title));
  if (context) body.insert_or_assign("context", std::move(*context));
  auto response = co_await http.put(std::move(server_id), session_path(session), std::nullopt,
                                    std::nullopt, json::to_compact(body));
  if (!response) co_return request_error(response.error());
  // A response that arrives with a status outside 200..299 is a successful reply holding false;
  // only an error from the client itself fails the command.
  co_return json::Value(is_success(response->status));
}

// 0 and 20 give "from=0" and "size=20"; the values are passed on without a range check.
std::vector<std::string> page_query(uint32_t from, uint32_t size) {
  return {"from=" + std::to_string(from), "size=" + std::to_string(size)};
}

Task<HandlerResult> session_history(server::HttpClient& http, std::string server_id,
                                    std::string session, uint32_t from, uint32_t size) {
  auto response = co_await http.get(std::move(server_id), session_path(session, "/_history"),
                                    page_query(from, size));
  co_return co_await body_text(std::move(response));
}

Task<HandlerResult> history(server::HttpClient& http, std::string server_id, uint32_t from,
                            uint32_t size, std::optional<std::string> query) {
  std::vector<std::string> params = page_query(from, size);
  // An empty search text counts as no search, so the parameter is left out altogether. The text is
  // joined unencoded here; "a=b" reaches the server as "query=a%3Db".
  if (query && !query->empty()) params.push_back("query=" + *query);
  auto response = co_await http.get(std::move(server_id), "/chat/_history", std::move(params));
  co_return co_await body_text(std::move(response));
}

}  // namespace

void register_session_commands(dispatch::CommandTable& table, server::HttpClient& http) {
  for (std::string_view name : {"open_session_chat", "close_session_chat"}) {
    std::string_view action = name == "open_session_chat" ? "/_open" : "/_close";
    // `action` is captured by value, as the loop variable is gone when the command runs; the
    // literal it views lives for the whole program. `http` is captured by reference and must
    // outlive the table.
    table.add_async(name, [&http, action](CommandArgs& args) {
      auto server_id = args.get<std::string>("serverId");
      auto session = args.get<std::string>("sessionId");
      return post_session(http, std::move(server_id), std::move(session), action, std::nullopt);
    });
  }
  table.add_async("cancel_session_chat", [&http](CommandArgs& args) {
    auto server_id = args.get<std::string>("serverId");
    auto session = args.get<std::string>("sessionId");
    auto params = query_params_command_arg(args, "queryParams");
    // A missing or null "queryParams" gives no query at all.
    return post_session(http, std::move(server_id), std::move(session), "/_cancel",
                        query_params_to_query_strings(params));
  });
  table.add_async("delete_session_chat", [&http](CommandArgs& args) {
    auto server_id = args.get<std::string>("serverId");
    auto session = args.get<std::string>("sessionId");
    return delete_session(http, std::move(server_id), std::move(session));
  });
  table.add_async("update_session_chat", [&http](CommandArgs& args) {
    auto server_id = args.get<std::string>("serverId");
    auto session = args.get<std::string>("sessionId");
    auto title = args.get<std::optional<std::string>>("title");
    auto context = query_params_command_arg(args, "context");
    return update_session(http, std::move(server_id), std::move(session), std::move(title),
                          std::move(context));
  });
  table.add_async("session_chat_history", [&http](CommandArgs& args) {
    auto server_id = args.get<std::string>("serverId");
    auto session = args.get<std::string>("sessionId");
    auto from = args.get<uint32_t>("from");
    auto size = args.get<uint32_t>("size");
    return session_history(http, std::move(server_id), std::move(session), from, size);
  });
  table.add_async("chat_history", [&http](CommandArgs& args) {
    auto server_id = args.get<std::string>("serverId");
    auto from = args.get<uint32_t>("from");
    auto size = args.get<uint32_t>("size");
    auto query = args.get<std::optional<std::string>>("query");
    return history(http, std::move(server_id), from, size, std::move(query));
  });
}

}  // namespace vimo::assistant
