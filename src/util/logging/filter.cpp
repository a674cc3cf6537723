/*
 * Parses a comma-separated filter text into a Filter, then answers for a level and a target
 * whether a record passes. Each piece of the text becomes either the default level or a directive,
 * and directives keep their text order. The lookup scans that list from the front and changes
 * nothing, so the order counts only between directives with equal targets.
 */
#include "src/util/logging/filter.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace vimo::log {

std::string_view level_tag(Level level) {
  switch (level) {
    case Level::kError:
      return "ERR";
    case Level::kWarn:
      return "WAR";
    case Level::kInfo:
      return "INF";
    case Level::kDebug:
      return "DBG";
    case Level::kTrace:
      return "TRC";
  }
  return "???";
}

std::optional<LevelFilter> parse_level_filter(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, LevelFilter>, 6> kNames{{
      {"off", LevelFilter::kOff},
      {"error", LevelFilter::kError},
      {"warn", LevelFilter::kWarn},
      {"info", LevelFilter::kInfo},
      {"debug", LevelFilter::kDebug},
      {"trace", LevelFilter::kTrace},
  }};
  for (const auto& [known, level] : kNames) {
    if (std::ranges::equal(name, known, [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == b;
        })) {
      return level;
    }
  }
  return std::nullopt;
}

bool Filter::enabled(Level level, std::string_view target) const {
  LevelFilter limit = default_level_;
  size_t best_length = 0;
  bool matched = false;
  for (const Directive& d : directives_) {
    bool applies = target == d.target || (target.starts_with(d.target) &&
                                          target.substr(d.target.size()).starts_with("::"));
    // An equal length does not replace an earlier match, so the first of two directives with one
    // target holds. `matched` lets an empty target, whose size 0 cannot exceed the initial 0,
    // count as a match.
    if (applies && (!matched || d.target.size() > best_length)) {
      matched = true;
      best_length = d.target.size();
      limit = d.level;
    }
  }
  // Both enums number their levels alike: kWarn (2) passes a limit of kInfo (3), while kOff (0) is
  // below each record level.
  return static_cast<uint8_t>(level) <= static_cast<uint8_t>(limit);
}

std::expected<Filter, std::string> parse_log_filter(std::string_view text) {
  LevelFilter default_level = LevelFilter::kOff;
  std::vector<Directive> directives;
  size_t start = 0;
  while (true) {
    size_t comma = text.find(',', start);
    std::string_view piece =
        text.substr(start, comma == std::string_view::npos ? text.npos : comma - start);
    if (size_t eq = piece.find('='); eq != std::string_view::npos) {
      std::string_view level_name = piece.substr(eq + 1);
      std::optional<LevelFilter> level = parse_level_filter(level_name);
      if (!level) {
        return std::unexpected(
            fmt::format("log level '{}' set in '{}' is invalid", level_name, piece));
      }
      directives.push_back({std::string(piece.substr(0, eq)), *level});
    } else if (std::optional<LevelFilter> level = parse_level_filter(piece)) {
      default_level = *level;
    } else {
      // An empty piece lands here too, so an empty text gives one directive with an empty target
      // and leaves the default at kOff.
      directives.push_back({std::string(piece), LevelFilter::kTrace});
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return Filter(default_level, std::move(directives));
}

}  // namespace vimo::log
