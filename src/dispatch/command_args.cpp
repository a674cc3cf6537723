/*
 * Reads command arguments out of a JSON object and keeps the first failure as text. The overloads
 * pass the conversion to the JSON binding, while find and fail serve the templates of CommandArgs.
 * Both write the same failure string, and its being non-empty is what marks the call as failed.
 */
#include "src/dispatch/command_args.h"

#include <fmt/format.h>

#include "lib/json/binding.h"

namespace vimo::dispatch {

// The plain argument types, read by the JSON binding once, here.
json::Result<bool> read_argument(const json::Value& v, std::type_identity<bool>) {
  return json::from_value<bool>(v);
}
json::Result<uint32_t> read_argument(const json::Value& v, std::type_identity<uint32_t>) {
  return json::from_value<uint32_t>(v);
}
json::Result<uint64_t> read_argument(const json::Value& v, std::type_identity<uint64_t>) {
  return json::from_value<uint64_t>(v);
}
json::Result<double> read_argument(const json::Value& v, std::type_identity<double>) {
  return json::from_value<double>(v);
}
json::Result<std::string> read_argument(const json::Value& v, std::type_identity<std::string>) {
  return json::from_value<std::string>(v);
}
json::Result<std::vector<std::string>> read_argument(const json::Value& v,
                                                     std::type_identity<std::vector<std::string>>) {
  return json::from_value<std::vector<std::string>>(v);
}
json::Result<std::map<std::string, std::string>> read_argument(
    const json::Value& v, std::type_identity<std::map<std::string, std::string>>) {
  return json::from_value<std::map<std::string, std::string>>(v);
}
json::Result<json::Value> read_argument(const json::Value& v, std::type_identity<json::Value>) {
  // Copied as it is, with no check of its shape, so a null that is present is accepted here.
  return v;
}
json::Result<json::Object> read_argument(const json::Value& v, std::type_identity<json::Object>) {
  return json::from_value<json::Object>(v);
}

const json::Value* CommandArgs::find(std::string_view key, bool optional) {
  // Stops every read after a failure, which keeps the first message.
  if (!ok()) return nullptr;
  const json::Value* value = args_.find(key);
  if (value == nullptr && !optional) {
    failure_ = fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}",
                           key, command_, command_, key);
  }
  // A missing optional key also gives null, but leaves the failure empty, so ok() stays true.
  return value;
}

void CommandArgs::fail(std::string_view key, const json::Error& error) {
  // Overwrites without checking: a value is converted only after find returned it, which it does
  // only while no failure is recorded.
  failure_ =
      fmt::format("invalid args `{}` for command `{}`: {}", key, command_, error.to_string());
}

}  // namespace vimo::dispatch
