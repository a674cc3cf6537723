// The application's version rule.
//
// Versions are written as a semantic version, a dash and a build number: "0.10.0-2619".
// Read as plain semantic versions these would be pre-releases, so they are read with
// `parse_vimo_semver`, which checks the build number and then leaves it out, keeping
// only a "SNAPSHOT.<n>" pre-release for snapshot builds ("0.10.0-SNAPSHOT-2619").
// Used for the program's own version, the updater and extensions' minimum versions.
// Pure functions; any thread.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "lib/common/error_ref.h"
#include "src/util/version/semver.h"

namespace vimo::util {

inline constexpr std::string_view kAppVersionText = "0.10.0-2619";

// Why a text is not a number: "cannot parse integer from empty string", "invalid digit
// found in string" or "number too large to fit in target type".
struct ParseIntError {
  enum class Kind { kEmpty, kInvalidDigit, kPosOverflow } kind;
  std::string to_string() const;
};

class ParseVersionError {
 public:
  struct SemVerParseError {
    SemVerError source;
  };
  struct ParseBuildNumberError {
    std::string build_number;
    ParseIntError source;
  };

  explicit ParseVersionError(SemVerParseError e) : error_(std::move(e)) {}
  explicit ParseVersionError(ParseBuildNumberError e) : error_(std::move(e)) {}

  // "SemVer::Version::parse() failed" or "failed to parse build number '<n>'".
  std::string to_string() const;
  std::optional<ErrorRef> cause() const;

  const std::variant<SemVerParseError, ParseBuildNumberError>& variant() const { return error_; }

 private:
  std::variant<SemVerParseError, ParseBuildNumberError> error_;
};

std::expected<SemVersion, ParseVersionError> normalize_build_number(const SemVersion& version);
std::expected<SemVersion, ParseVersionError> parse_vimo_semver(std::string_view text);

// The program's own version: 0.10.0.
const SemVersion& app_version();

// Whether the updater should install a release of version `remote` while `local` runs:
// both are normalised and compared; one that does not normalise means no update (and
// an error line in the log).
bool custom_version_comparator(const SemVersion& local, const SemVersion& remote);

}  // namespace vimo::util
