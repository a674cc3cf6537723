// Declaring commands: a command is a name, its argument keys and a typed handler; the
// reading of the arguments and the reply are derived from the handler's signature.
//
//   Task<HandlerResult> change_autostart(CommandContext& ctx, bool open);
//   async_command("change_autostart", &change_autostart, "open")
//
//   HandlerResult app_log_dir(CommandContext& ctx);
//   immediate_command("app_log_dir", &app_log_dir)
//
// An argument of type std::optional<T> may be missing or null; any other must be
// present. Values are read with the JSON binding of lib/json (records declare their own
// form there). Include only in .cpp files: it pulls in the binding.
#pragma once

#include <fmt/format.h>

#include <array>
#include <exception>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "lib/json/binding.h"
#include "src/lib/dispatch/dispatcher.h"

namespace vimo::dispatch {

struct CommandContext {
  AppContext& app;
};

// A handler's outcome: the reply value, or the error (a text or an error object).
using HandlerResult = std::expected<json::Value, json::Value>;

inline HandlerResult error_text(std::string text) {
  return std::unexpected(json::Value(std::move(text)));
}

template <class T>
HandlerResult reply_with(const T& value) {
  return json::to_value(value);
}

struct Command {
  std::string_view name;
  bool immediate = false;
  // Reads the arguments, runs the handler and resolves; never throws.
  std::function<void(AppContext&, json::Value, Resolver)> run;
};

namespace detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
std::expected<T, std::string> read_arg(std::string_view command, std::string_view key,
                                       const json::Value& args) {
  const json::Value* value = args.find(key);
  if (value == nullptr) {
    if constexpr (IsOptional<T>::value) {
      return T{};
    } else {
      return std::unexpected(
          fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}", key,
                      command, command, key));
    }
  }
  json::Result<T> read = json::from_value<T>(*value);
  if (!read) {
    return std::unexpected(fmt::format("invalid args `{}` for command `{}`: {}", key, command,
                                       read.error().to_string()));
  }
  return std::move(*read);
}

// Reads the arguments in order; the first failure wins.
template <class... Args, std::size_t... I>
std::expected<std::tuple<Args...>, std::string> read_args(
    [[maybe_unused]] std::string_view command,
    [[maybe_unused]] const std::array<std::string_view, sizeof...(Args)>& keys,
    [[maybe_unused]] const json::Value& args, std::index_sequence<I...>) {
  std::tuple<std::optional<Args>...> slots;
  std::string error;
  bool ok = ([&] {
    auto r = read_arg<Args>(command, keys[I], args);
    if (!r) {
      error = std::move(r.error());
      return false;
    }
    std::get<I>(slots).emplace(std::move(*r));
    return true;
  }() && ...);
  if (!ok) return std::unexpected(std::move(error));
  return std::tuple<Args...>(std::move(*std::get<I>(slots))...);
}

inline Reply to_reply(HandlerResult result) {
  if (result) return Reply{true, std::move(*result)};
  return Reply{false, std::move(result.error())};
}

Reply exception_reply(std::string_view command, std::exception_ptr e);

}  // namespace detail

template <class... Args, class... Keys>
Command async_command(std::string_view name,
                      runtime::Task<HandlerResult> (*handler)(CommandContext&, Args...),
                      Keys... keys) {
  static_assert(sizeof...(Keys) == sizeof...(Args), "one key per argument");
  std::array<std::string_view, sizeof...(Args)> key_list{std::string_view(keys)...};
  auto run = [name, handler, key_list](AppContext& app, json::Value args, Resolver resolve) {
    // The task owns copies of everything it uses; the dispatcher has returned by then.
    auto task = [](std::string_view name, decltype(handler) handler,
                   std::array<std::string_view, sizeof...(Args)> keys, AppContext& app,
                   json::Value args, Resolver resolve) -> runtime::Task<void> {
      Reply reply;
      try {
        auto decoded =
            detail::read_args<Args...>(name, keys, args, std::index_sequence_for<Args...>{});
        if (!decoded) {
          reply = Reply{false, json::Value(std::move(decoded.error()))};
        } else {
          CommandContext ctx{app};
          HandlerResult result = co_await std::apply(
              [&](auto&... a) { return handler(ctx, std::move(a)...); }, *decoded);
          reply = detail::to_reply(std::move(result));
        }
      } catch (...) {
        reply = detail::exception_reply(name, std::current_exception());
      }
      resolve(std::move(reply));
    };
    app.runtime.spawn(task(name, handler, key_list, app, std::move(args), std::move(resolve)));
  };
  return Command{name, false, std::move(run)};
}

template <class... Args, class... Keys>
Command immediate_command(std::string_view name, HandlerResult (*handler)(CommandContext&, Args...),
                          Keys... keys) {
  static_assert(sizeof...(Keys) == sizeof...(Args), "one key per argument");
  std::array<std::string_view, sizeof...(Args)> key_list{std::string_view(keys)...};
  auto run = [name, handler, key_list](AppContext& app, json::Value args, Resolver resolve) {
    Reply reply;
    try {
      auto decoded =
          detail::read_args<Args...>(name, key_list, args, std::index_sequence_for<Args...>{});
      if (!decoded) {
        reply = Reply{false, json::Value(std::move(decoded.error()))};
      } else {
        CommandContext ctx{app};
        reply = detail::to_reply(
            std::apply([&](auto&... a) { return handler(ctx, std::move(a)...); }, *decoded));
      }
    } catch (...) {
      reply = detail::exception_reply(name, std::current_exception());
    }
    resolve(std::move(reply));
  };
  return Command{name, true, std::move(run)};
}

// A command whose work this build does not do yet: its arguments are read as usual, then
// it answers "this command is not available yet".
template <class... Args>
runtime::Task<HandlerResult> not_available_yet(CommandContext&, Args...) {
  co_return error_text("this command is not available yet");
}
template <class... Args>
HandlerResult not_available_yet_now(CommandContext&, Args...) {
  return error_text("this command is not available yet");
}

}  // namespace vimo::dispatch
