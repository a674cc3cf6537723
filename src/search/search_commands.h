// The search commands: `query_vimo_fusion` and the four search settings
// (`get/set_allow_self_signature`, `get/set_local_query_source_weight`). Registered at
// start-up; the services outlive the command table.
#pragma once

#include <memory>

#include "src/common/document/issued_actions.h"
#include "src/dispatch/command_table.h"
#include "src/search/fusion.h"

namespace vimo::settings {
class HttpClientHook;
}

namespace vimo::search {

struct SearchServices {
  FusionServices fusion;
  runtime::Runtime& runtime;
  // Told when the self-signed-certificate setting changes.
  settings::HttpClientHook& http_client;
  // Where the open actions of the hits sent to the interface are recorded; none: nowhere.
  std::shared_ptr<common::IssuedActions> issued_actions = nullptr;
};

void register_search_commands(dispatch::CommandTable& table, SearchServices services);

}  // namespace vimo::search
