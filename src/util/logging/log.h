// Logging with the calling module's target.
//
// A source file names its target once, then logs with fmt-style arguments:
//
//   VIMO_LOG_TARGET("vimo_lib::server::servers");
//   ...
//   LOG_INFO("loaded [{}] servers", servers.size());
//
// Arguments are formatted only when the record passes the filter. Never log a token, a
// password or a message body.
#pragma once

#include <fmt/format.h>

#include <string_view>

#include "src/util/logging/logging.h"

#define VIMO_LOG_TARGET(target)                                    \
  namespace {                                                      \
  [[maybe_unused]] constexpr std::string_view kLogTarget = target; \
  }

#define VIMO_LOG_AT(level, ...)                                                    \
  do {                                                                             \
    if (::vimo::log::enabled(level, kLogTarget)) {                                 \
      ::vimo::log::write(level, kLogTarget, __LINE__, ::fmt::format(__VA_ARGS__)); \
    }                                                                              \
  } while (false)

#define LOG_ERROR(...) VIMO_LOG_AT(::vimo::log::Level::kError, __VA_ARGS__)
#define LOG_WARN(...) VIMO_LOG_AT(::vimo::log::Level::kWarn, __VA_ARGS__)
#define LOG_INFO(...) VIMO_LOG_AT(::vimo::log::Level::kInfo, __VA_ARGS__)
#define LOG_DEBUG(...) VIMO_LOG_AT(::vimo::log::Level::kDebug, __VA_ARGS__)
#define LOG_TRACE(...) VIMO_LOG_AT(::vimo::log::Level::kTrace, __VA_ARGS__)
