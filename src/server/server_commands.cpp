#include "src/server/server_commands.h"

namespace vimo::server {
namespace {

using dispatch::CommandArgs;
using dispatch::error_text;
using dispatch::HandlerResult;
using dispatch::ReplyValue;
using Strings = std::vector<std::string>;

Task<HandlerResult> get_connectors_by_server(Servers& s, std::string id) {
  auto fetch = fetch_connectors(s.http, s.connectors, std::move(id));
  auto connectors = co_await std::move(fetch);
  if (!connectors) co_return error_text(std::move(connectors).error());
  co_return ReplyValue::from_json_text(connectors_to_json_text(*connectors));
}

HandlerResult datasource_reply(DatasourceResult datasources) {
  if (!datasources) return error_text(std::move(datasources).error());
  return ReplyValue::from_json_text(datasources_to_json_text(*datasources));
}

Task<HandlerResult> datasource_search(Servers& s, std::string id, QueryParams params) {
  auto fetch = fetch_datasources(s.http, s.datasources, std::move(id), std::move(params));
  co_return datasource_reply(co_await std::move(fetch));
}

Task<HandlerResult> tool_server_search(Servers& s, std::string id, QueryParams params) {
  auto fetch = mcp_server_search(s.http, std::move(id), std::move(params));
  co_return datasource_reply(co_await std::move(fetch));
}

Task<HandlerResult> get_app_search_source(Servers& s) {
  co_await refresh_all_connectors(s.http, s.connectors);
  co_await refresh_all_datasources(s.http, s.connectors, s.datasources);
  co_return json::Value(nullptr);
}

}  // namespace

void register_server_commands(dispatch::CommandTable& table, Servers& s) {
  table.add_async("get_connectors_by_server", [&s](CommandArgs& args) {
    return get_connectors_by_server(s, args.get<std::string>("id"));
  });
  table.add_async("datasource_search", [&s](CommandArgs& args) {
    auto id = args.get<std::string>("id");
    auto params = args.get<std::optional<Strings>>("queryParams");
    return datasource_search(s, std::move(id), std::move(params));
  });
  table.add_async("mcp_server_search", [&s](CommandArgs& args) {
    auto id = args.get<std::string>("id");
    auto params = args.get<std::optional<Strings>>("queryParams");
    return tool_server_search(s, std::move(id), std::move(params));
  });
  table.add_async("get_app_search_source", [&s](CommandArgs&) { return get_app_search_source(s); });
}

}  // namespace vimo::server
