// The arguments of one command call: a JSON object of camelCase keys, read in the order
// the handler asks for them. The first key that is missing or of the wrong shape is the
// call's failure; later reads return empty values and change nothing, so a handler reads
// every argument and checks `ok()` once:
//
//   "invalid args `<key>` for command `<name>`: <cause>"
//
// An argument of type std::optional<T> may be missing or null; any other must be present.
// Plain types (booleans, numbers, texts, text lists and maps, JSON values and objects)
// are read by functions compiled once in command_args.cpp; a record type R is read by a
// function `json::Result<R> read_argument(const json::Value&, std::type_identity<R>)`
// declared next to R (found by argument-dependent lookup), so no command file
// instantiates the JSON binding. Owned by one call; one thread at a time.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "lib/json/error.h"
#include "lib/json/value.h"
#include "src/dispatch/reply.h"

namespace vimo::dispatch {

json::Result<bool> read_argument(const json::Value& v, std::type_identity<bool>);
json::Result<uint32_t> read_argument(const json::Value& v, std::type_identity<uint32_t>);
json::Result<uint64_t> read_argument(const json::Value& v, std::type_identity<uint64_t>);
json::Result<double> read_argument(const json::Value& v, std::type_identity<double>);
json::Result<std::string> read_argument(const json::Value& v, std::type_identity<std::string>);
json::Result<std::vector<std::string>> read_argument(const json::Value& v,
                                                     std::type_identity<std::vector<std::string>>);
json::Result<std::map<std::string, std::string>> read_argument(
    const json::Value& v, std::type_identity<std::map<std::string, std::string>>);
json::Result<json::Value> read_argument(const json::Value& v, std::type_identity<json::Value>);
json::Result<json::Object> read_argument(const json::Value& v, std::type_identity<json::Object>);

class CommandArgs {
 public:
  CommandArgs(std::string_view command, json::Value args)
      : command_(command), args_(std::move(args)) {}

  template <class T>
  T get(std::string_view key) {
    if constexpr (IsOptional<T>::value) {
      const json::Value* v = find(key, /*optional=*/true);
      if (v == nullptr || v->is_null()) return T{};
      return T(read<typename T::value_type>(key, *v));
    } else {
      const json::Value* v = find(key, /*optional=*/false);
      if (v == nullptr) return T{};
      return read<T>(key, *v);
    }
  }

  // Reads `key` only to check its shape (for commands whose work is not built yet).
  template <class T>
  void check(std::string_view key) {
    (void)get<T>(key);
  }

  bool ok() const { return failure_.empty(); }
  // The failure's reply. REQUIRES: !ok().
  HandlerResult failure() const { return error_text(failure_); }

  std::string_view command() const { return command_; }

 private:
  template <class T>
  struct IsOptional : std::false_type {};
  template <class T>
  struct IsOptional<std::optional<T>> : std::true_type {};

  template <class T>
  T read(std::string_view key, const json::Value& v) {
    json::Result<T> r = read_argument(v, std::type_identity<T>{});
    if (!r) {
      fail(key, r.error());
      return T{};
    }
    return std::move(*r);
  }

  // The value of `key`, or nothing (a missing required key is recorded as the failure).
  // Nothing, too, once a read has failed.
  const json::Value* find(std::string_view key, bool optional);
  void fail(std::string_view key, const json::Error& error);

  std::string_view command_;
  json::Value args_;
  std::string failure_;
};

}  // namespace vimo::dispatch
