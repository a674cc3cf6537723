// Semantic versions (major.minor.patch, optional "-pre.release", optional "+build") with
// the standard precedence rules. Values; any thread.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace vimo::util {

struct SemVerError {
  std::string message;
  std::string to_string() const { return message; }
};

struct SemVersion {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  std::vector<std::string> pre;    // dot-separated pre-release identifiers
  std::vector<std::string> build;  // build metadata; ignored by comparisons

  std::string to_string() const;

  // Precedence: numbers numerically; a version with a pre-release below one without;
  // identifiers left to right, numeric ones numerically and below alphanumeric ones,
  // which compare in ASCII order; a shorter list below a longer one it begins.
  std::strong_ordering operator<=>(const SemVersion& other) const;
  bool operator==(const SemVersion& other) const {
    return (*this <=> other) == std::strong_ordering::equal;
  }
};

enum class LeadingZeros { kReject, kAllowInPreRelease };

// Parses "1.2.3", "1.2.3-rc.1+build.5" and the like. Numeric identifiers must not have
// leading zeros unless `leading_zeros` allows them in the pre-release.
std::expected<SemVersion, SemVerError> parse_semver(
    std::string_view text, LeadingZeros leading_zeros = LeadingZeros::kReject);

// Checks a pre-release text by the strict rules; empty identifiers and leading zeros in
// numeric identifiers fail.
std::expected<std::vector<std::string>, SemVerError> parse_pre_release(std::string_view text);

}  // namespace vimo::util
