// Assistants: the three reads of the assistants a server defines. Nothing about them is
// stored; each answer is the server's JSON passed through as a value, and the only member
// ever looked at is "found".
//
// An assistant id goes into the request path as one percent-encoded segment, so "/", "?",
// "#" or ".." in it never change the path or the query. A reply whose status is not 2xx
// is a RequestFailed, except the 404 of `assistant_get`, whose JSON body (the server's
// "not found" record) is the answer.
//
// Every function may run on any task at once; coroutines resume on the caller's executor
// and honour cancellation as the server requests do (`assistant_get_multi` cancels the
// requests it still runs).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "lib/json/value.h"
#include "src/dispatch/command_table.h"
#include "src/search/registry.h"
#include "src/server/http_client.h"

namespace vimo::assistant {

using http::HttpResult;
using runtime::Task;

struct AssistantServices {
  server::HttpClient& http;
  // The registered query sources: the servers' sources name the servers to ask.
  search::SearchSourceRegistry& registry;
};

// POST "/assistant/_search" with `query_params` ("name=value" texts) as the query.
Task<HttpResult<json::Value>> assistant_search(
    AssistantServices s, std::string server_id,
    std::optional<std::vector<std::string>> query_params);

// GET "/assistant/<assistant_id>" from one server.
Task<HttpResult<json::Value>> assistant_get(AssistantServices s, std::string server_id,
                                            std::string assistant_id);

// Asks every server registered as a query source at once. The first answer that is an
// object with "found": true (a JSON boolean) is the result, and the other requests are
// cancelled. Without one: null when at least one server answered (or no server is
// registered), the first failure in completion order when every request failed.
Task<HttpResult<json::Value>> assistant_get_multi(AssistantServices s, std::string assistant_id);

// The path of one assistant: "/assistant/" and the id as one encoded segment.
std::string assistant_path(std::string_view assistant_id);

// `assistant_search`, `assistant_get`, `assistant_get_multi`. The services outlive the table.
void register_assistant_commands(dispatch::CommandTable& table, AssistantServices services);

}  // namespace vimo::assistant
