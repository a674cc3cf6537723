// Log levels and the filter that decides which records are written.
//
// A filter is a default level plus (target, level) directives. A directive applies to a
// record whose target equals the directive's target or lies below it ("target::…"); the
// longest applicable target wins; otherwise the default holds. Immutable once built, so
// any thread may read it.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vimo::log {

// Record levels, most severe first.
enum class Level : uint8_t { kError = 1, kWarn, kInfo, kDebug, kTrace };

// What a filter lets through: records at least as severe as the level; kOff lets nothing.
enum class LevelFilter : uint8_t { kOff = 0, kError, kWarn, kInfo, kDebug, kTrace };

// "ERR", "WAR", "INF", "DBG" or "TRC".
std::string_view level_tag(Level level);

// off, error, warn, info, debug or trace, in any letter case.
std::optional<LevelFilter> parse_level_filter(std::string_view name);

struct Directive {
  std::string target;
  LevelFilter level;

  bool operator==(const Directive&) const = default;
};

class Filter {
 public:
  Filter() = default;
  Filter(LevelFilter default_level, std::vector<Directive> directives)
      : default_level_(default_level), directives_(std::move(directives)) {}

  bool enabled(Level level, std::string_view target) const;

  LevelFilter default_level() const { return default_level_; }
  const std::vector<Directive>& directives() const { return directives_; }

 private:
  LevelFilter default_level_ = LevelFilter::kOff;
  std::vector<Directive> directives_;
};

// Reads comma-separated directives: "target=level" adds a directive, a bare level name
// sets the default, any other bare piece adds (piece, trace). An unknown level name in
// "target=level" gives the text "log level '<name>' set in '<piece>' is invalid".
std::expected<Filter, std::string> parse_log_filter(std::string_view text);

}  // namespace vimo::log
