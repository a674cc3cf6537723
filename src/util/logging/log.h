// Logging with the calling module's target.
//
// A source file names its target once, then logs with fmt-style arguments:
//
//   VIMO_LOG_TARGET("vimo_lib::server::servers");
//   ...
//   LOG_INFO("loaded [{}] servers", servers.size());
//
// Arguments are formatted only when the record passes the filter. Text arguments are
// written through escape_controls, so a quoted path, address or page-supplied text cannot
// break the line or pass for a record of its own; the format string itself is the
// program's and is written as it is. A record longer than kMaxLogMessageBytes is cut
// (logging.h). Never log a token, a password or a message body.
#pragma once

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "src/util/logging/logging.h"

namespace vimo::log::detail {

template <class T>
inline constexpr bool kIsText = std::is_convertible_v<const T&, std::string_view>;

// A text argument escaped; any other argument as it is (numbers keep their format specs).
template <class T>
decltype(auto) escaped_arg(const T& arg) {
  if constexpr (kIsText<T>) {
    return escape_controls(std::string_view(arg));
  } else {
    return (arg);
  }
}

template <class... Args>
std::string format_record(::fmt::format_string<Args...> format, Args&&... args) {
  return [&](const auto&... shown) {
    return ::fmt::vformat(::fmt::string_view(format), ::fmt::make_format_args(shown...));
  }(escaped_arg(args)...);
}

}  // namespace vimo::log::detail

#define VIMO_LOG_TARGET(target)                                    \
  namespace {                                                      \
  [[maybe_unused]] constexpr std::string_view kLogTarget = target; \
  }

#define VIMO_LOG_AT(level, ...)                                                    \
  do {                                                                             \
    if (::vimo::log::enabled(level, kLogTarget)) {                                 \
      ::vimo::log::write(level, kLogTarget, __LINE__,                \
                         ::vimo::log::detail::format_record(__VA_ARGS__)); \
    }                                                                              \
  } while (false)

#define LOG_ERROR(...) VIMO_LOG_AT(::vimo::log::Level::kError, __VA_ARGS__)
#define LOG_WARN(...) VIMO_LOG_AT(::vimo::log::Level::kWarn, __VA_ARGS__)
#define LOG_INFO(...) VIMO_LOG_AT(::vimo::log::Level::kInfo, __VA_ARGS__)
#define LOG_DEBUG(...) VIMO_LOG_AT(::vimo::log::Level::kDebug, __VA_ARGS__)
#define LOG_TRACE(...) VIMO_LOG_AT(::vimo::log::Level::kTrace, __VA_ARGS__)
