// The JSON declarations of Connector and ConnectorAssets. Include only in .cpp files.
#pragma once

#include <type_traits>

#include "lib/json/binding.h"
#include "src/server/connectors.h"

namespace vimo::server {

// The argument carries no data: its type selects the overload, and its template argument brings
// this namespace into argument-dependent lookup, so the function must stay in it.
constexpr auto json_record(std::type_identity<ConnectorAssets>) {
  return json::record<ConnectorAssets>("struct ConnectorAssets",
                                       json::field("icons", &ConnectorAssets::icons));
}

// Each JSON key is spelled apart from its member pointer, so renaming a member leaves the JSON
// unchanged.
constexpr auto json_record(std::type_identity<Connector>) {
  using R = Connector;
  using json::field;
  return json::record<R>("struct Connector", field("id", &R::id), field("created", &R::created),
                         field("updated", &R::updated), field("name", &R::name),
                         field("description", &R::description), field("category", &R::category),
                         field("icon", &R::icon), field("tags", &R::tags), field("url", &R::url),
                         field("assets", &R::assets));
}

}  // namespace vimo::server
