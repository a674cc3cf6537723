/*
 * Binds the operations on the connected servers to the command names the interface calls. For each
 * command the table holds a lambda that takes the arguments out of CommandArgs by key and hands
 * them by value to a coroutine in the unnamed namespace. That coroutine runs the operation and
 * turns its outcome into a HandlerResult: an error text on failure, otherwise JSON text, a JSON
 * value or null. The lambdas and coroutines share one Servers by reference, so it has to outlive
 * both the table and any command still running.
 */
#include "src/server/server_commands.h"

#include "src/server/server_management.h"
#include "src/server/sign_in.h"

namespace vimo::server {
namespace {

using dispatch::CommandArgs;
using dispatch::error_text;
using dispatch::HandlerResult;
using dispatch::ReplyValue;
using Strings = std::vector<std::string>;

// The id comes by value, here and in the other handlers, so the coroutine frame owns it: the task
// is still suspended on a request after the lambda that read the arguments has returned.
Task<HandlerResult> get_connectors_by_server(Servers& s, std::string id) {
  auto fetch = fetch_connectors(s.http, s.connectors, std::move(id));
  auto connectors = co_await std::move(fetch);
  if (!connectors) co_return error_text(std::move(connectors).error());
  co_return ReplyValue::from_json_text(connectors_to_json_text(*connectors));
}

// Shared by datasource_search and tool_server_search: both fetches end in a DatasourceResult, so
// both commands answer with the same JSON shape and the same kind of error.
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

// The connectors go first because refresh_all_datasources is handed the connector store too, and
// so works with the connectors just fetched. Nothing the two refreshes return is looked at: the
// reply is null and carries no data.
Task<HandlerResult> get_app_search_source(Servers& s) {
  co_await refresh_all_connectors(s.http, s.connectors);
  co_await refresh_all_datasources(s.http, s.connectors, s.datasources);
  co_return json::Value(nullptr);
}

// Used after an add and after a refresh, so the interface gets the complete record back and needs
// no second call to show it.
HandlerResult server_reply(ManageResult<Server> server) {
  if (!server) return error_text(std::move(server).error());
  return ReplyValue::from_json_text(server_to_json_text(*server));
}

// For operations whose success carries no data: null means done, and a failure stays
// distinguishable because it travels as an error text.
HandlerResult null_reply(ManageResult<void> done) {
  if (!done) return error_text(std::move(done).error());
  return json::Value(nullptr);
}

Task<HandlerResult> add_server(Servers& s, std::string endpoint) {
  auto add = add_vimo_server(s, std::move(endpoint));
  co_return server_reply(co_await std::move(add));
}

Task<HandlerResult> refresh_server(Servers& s, std::string id) {
  auto refresh = refresh_vimo_server_info_impl(s, std::move(id));
  co_return server_reply(co_await std::move(refresh));
}

// The listing first refreshes each stored server in turn, so the reply waits for all those
// requests. It arrives as JSON text already and is passed on without being parsed again.
Task<HandlerResult> list_servers(Servers& s) {
  auto listing = list_vimo_servers(s);
  ManageResult<std::string> list = co_await std::move(listing);
  if (!list) co_return error_text(std::move(list).error());
  co_return ReplyValue::from_json_text(std::move(*list));
}

// Both switches are plain functions and nothing is awaited here; the coroutine only gives them the
// task form that the other handlers have.
Task<HandlerResult> switch_server(Servers& s, std::string id, bool on) {
  co_return null_reply(on ? enable_server(s, id) : disable_server(s, id));
}

Task<HandlerResult> remove_server(Servers& s, std::string id) {
  auto remove = remove_vimo_server(s, std::move(id));
  co_return null_reply(co_await std::move(remove));
}

Task<HandlerResult> logout_server(Servers& s, std::string id) {
  auto logout = s.sign_out.logout_server(std::move(id));
  co_return null_reply(co_await std::move(logout));
}

Task<HandlerResult> sso_callback(Servers& s, std::string id, std::string request, std::string code) {
  auto sign_in = handle_sso_callback(s, std::move(id), std::move(request), std::move(code));
  co_return null_reply(co_await std::move(sign_in));
}

// Nothing is awaited here either: the sign-in is only recorded and its address built.
Task<HandlerResult> sso_start(Servers& s, std::string id) {
  std::expected<SignInStart, std::string> started = start_sso_sign_in(s, id);
  if (!started) co_return error_text(std::move(started).error());
  co_return json::Value(json::Object{{"requestId", std::move(started->request_id)},
                                     {"url", std::move(started->url)}});
}

Task<HandlerResult> user_profile(Servers& s, std::string id) {
  auto fetch = get_user_profile(s, std::move(id));
  std::expected<UserProfile, std::string> profile = co_await std::move(fetch);
  if (!profile) co_return error_text(std::move(profile).error());
  co_return user_profile_to_json_value(*profile);
}

// The server's settings are passed through as the JSON value they were read into, not mapped to a
// record, so members unknown to this program reach the interface.
Task<HandlerResult> system_settings(Servers& s, std::string id) {
  auto fetch = get_system_settings(s, std::move(id));
  std::expected<json::Value, std::string> settings = co_await std::move(fetch);
  if (!settings) co_return error_text(std::move(settings).error());
  co_return std::move(*settings);
}

}  // namespace

// Names and argument keys are the contract with the interface. The keys differ: the sign-in,
// profile and settings commands read "serverId", while the other commands on one server, logout
// included, read "id".
void register_server_commands(dispatch::CommandTable& table, Servers& s) {
  table.add_async("get_connectors_by_server", [&s](CommandArgs& args) {
    return get_connectors_by_server(s, args.get<std::string>("id"));
  });
  table.add_async("datasource_search", [&s](CommandArgs& args) {
    // One argument per statement fixes the order in which they are read; inside a single call's
    // argument list C++ leaves that order open.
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
  table.add_async("add_vimo_server", [&s](CommandArgs& args) {
    return add_server(s, args.get<std::string>("endpoint"));
  });
  table.add_async("refresh_vimo_server_info", [&s](CommandArgs& args) {
    return refresh_server(s, args.get<std::string>("id"));
  });
  table.add_async("list_vimo_servers", [&s](CommandArgs&) { return list_servers(s); });
  table.add_async("enable_server", [&s](CommandArgs& args) {
    return switch_server(s, args.get<std::string>("id"), true);
  });
  table.add_async("disable_server", [&s](CommandArgs& args) {
    return switch_server(s, args.get<std::string>("id"), false);
  });
  table.add_async("remove_vimo_server", [&s](CommandArgs& args) {
    return remove_server(s, args.get<std::string>("id"));
  });
  table.add_async("start_sso_sign_in", [&s](CommandArgs& args) {
    return sso_start(s, args.get<std::string>("serverId"));
  });
  table.add_async("handle_sso_callback", [&s](CommandArgs& args) {
    auto id = args.get<std::string>("serverId");
    auto request = args.get<std::string>("requestId");
    auto code = args.get<std::string>("code");
    return sso_callback(s, std::move(id), std::move(request), std::move(code));
  });
  table.add_async("get_user_profiles", [&s](CommandArgs& args) {
    return user_profile(s, args.get<std::string>("serverId"));
  });
  table.add_async("get_system_settings", [&s](CommandArgs& args) {
    return system_settings(s, args.get<std::string>("serverId"));
  });
  table.add_async("logout_vimo_server", [&s](CommandArgs& args) {
    return logout_server(s, args.get<std::string>("id"));
  });
}

}  // namespace vimo::server
