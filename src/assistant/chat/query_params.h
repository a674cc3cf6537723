// The optional map arguments of the assistant commands (`queryParams`, `context`) and the
// query texts made from them. Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json/value.h"
#include "src/dispatch/command_args.h"

namespace vimo::assistant {

using QueryParamsMap = std::optional<json::Object>;

// Reads the optional JSON-object argument `key`: absent when missing or null; any other
// value than an object is the call's argument error (see dispatch::CommandArgs).
QueryParamsMap query_params_command_arg(dispatch::CommandArgs& args, std::string_view key);

// One query text "key=value" of a string (its text), a number (as written) or a boolean;
// nothing for null, arrays and objects, which are skipped with a debug log line.
std::optional<std::string> query_param_to_query_string(std::string_view key,
                                                       const json::Value& value);

// The query texts of `params` in the map's order; absent for an absent map.
std::optional<std::vector<std::string>> query_params_to_query_strings(const QueryParamsMap& params);

}  // namespace vimo::assistant
