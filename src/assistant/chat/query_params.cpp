/*
 * Reads an optional object argument and flattens it to "key=value" texts, one member at a time,
 * dropping members that have no text form.
 */
#include "src/assistant/chat/query_params.h"

#include "src/common/http/requests.h"
#include "src/util/logging/log.h"
#include "src/util/logging/logging.h"

VIMO_LOG_TARGET("vimo_lib::assistant");

namespace vimo::assistant {

QueryParamsMap query_params_command_arg(dispatch::CommandArgs& args, std::string_view key) {
  return args.get<std::optional<json::Object>>(key);
}

std::optional<std::string> query_param_to_query_string(std::string_view key,
                                                       const json::Value& value) {
  std::optional<std::string> text = http::query_value_to_string(key, value);
  if (!text) {
    // Names only the key and the kind of the value, not its content; "an object" is what remains
    // after null and array.
    LOG_DEBUG("Skipping unsupported query value for key '{}': {}", key,
              value.is_null()    ? "null"
              : value.is_array() ? "an array"
                                 : "an object");
  }
  return text;
}

std::optional<std::vector<std::string>> query_params_to_query_strings(
    const QueryParamsMap& params) {
  // Absent stays distinct from empty: a present map whose members are all skipped gives an empty
  // vector, not nullopt.
  if (!params) return std::nullopt;
  std::vector<std::string> texts;
  for (const auto& member : *params) {
    if (auto text = query_param_to_query_string(member.key, member.value)) {
      texts.push_back(std::move(*text));
    }
  }
  return texts;
}

}  // namespace vimo::assistant
