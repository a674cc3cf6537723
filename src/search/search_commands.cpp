/*
 * Connects the interface's search commands to the federated search and the settings store. The
 * handlers read their arguments, then either answer at once or hand the values to a coroutine that
 * runs the operation. Failures come back as error text; a setting that was stored answers null.
 */
#include "src/search/search_commands.h"

#include "src/settings/search_settings.h"

namespace vimo::search {
namespace {

using dispatch::CommandArgs;
using dispatch::error_text;
using dispatch::HandlerResult;
using TextMap = std::map<std::string, std::string>;

// Takes its parameters by value, so the coroutine frame keeps its own copies while the search is
// suspended and does not depend on the `CommandArgs` they were read from.
runtime::Task<HandlerResult> fusion(SearchServices s, uint64_t from, uint64_t size,
                                    TextMap query_strings, uint64_t query_timeout) {
  SearchQuery query{from, size, std::move(query_strings)};
  auto reply =
      co_await query_vimo_fusion(s.fusion, s.runtime.executor(), std::move(query), query_timeout);
  if (!reply) co_return error_text(std::move(reply.error()));
  // Recorded before the reply is returned, so an action is already known when the interface
  // receives its hit and may ask to open it. Hits without an open action are skipped.
  if (s.issued_actions) {
    for (const QueryHit& hit : reply->hits) {
      if (hit.document.on_opened) s.issued_actions->remember(*hit.document.on_opened);
    }
  }
  co_return to_value(*reply);
}

runtime::Task<HandlerResult> get_allow_self_signature(settings::KvStores& stores) {
  settings::SettingResult<bool> value = settings::allow_self_signature(stores);
  if (!value) co_return error_text(std::move(value.error()));
  co_return json::Value(*value);
}

runtime::Task<HandlerResult> set_allow_self_signature(SearchServices s, bool value) {
  // The HTTP client hook goes along with the stores because a change to this setting must reach
  // the client too.
  auto set = settings::set_allow_self_signature(s.fusion.stores, s.http_client, value);
  if (!set) co_return error_text(std::move(set.error()));
  co_return json::Value(nullptr);
}

runtime::Task<HandlerResult> store_local_query_source_weight(settings::KvStores& stores,
                                                           double value) {
  auto set = settings::set_local_query_source_weight(stores, value);
  if (!set) co_return error_text(std::move(set.error()));
  co_return json::Value(nullptr);
}

}  // namespace

void register_search_commands(dispatch::CommandTable& table, SearchServices s) {
  settings::KvStores& stores = s.fusion.stores;
  table.add_async("query_vimo_fusion", [s](CommandArgs& args) {
    auto from = args.get<uint64_t>("from");
    auto size = args.get<uint64_t>("size");
    auto query_strings = args.get<TextMap>("queryStrings");
    auto query_timeout = args.get<uint64_t>("queryTimeout");
    return fusion(s, from, size, std::move(query_strings), query_timeout);
  });
  table.add_async("get_allow_self_signature",
                  [&stores](CommandArgs&) { return get_allow_self_signature(stores); });
  table.add_async("set_allow_self_signature", [s](CommandArgs& args) {
    return set_allow_self_signature(s, args.get<bool>("value"));
  });
  // Answered immediately, without a coroutine: the weight is read inside the call, whereas its
  // setter runs as a task.
  table.add_immediate("get_local_query_source_weight", [&stores](CommandArgs&) -> HandlerResult {
    settings::SettingResult<double> weight = settings::read_local_query_source_weight(stores);
    if (!weight) return error_text(std::move(weight.error()));
    return json::Value(*weight);
  });
  table.add_async("set_local_query_source_weight", [&stores](CommandArgs& args) {
    return store_local_query_source_weight(stores, args.get<double>("value"));
  });
}

}  // namespace vimo::search
