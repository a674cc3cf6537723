/*
 * Puts the build number rule on top of the semantic version parser. A text is parsed leniently,
 * then normalize_build_number checks that the pre-release is a number and drops it, or rewrites a
 * snapshot's into two identifiers. The program's own version takes this path once, and the
 * comparator normalises both sides before ranking them, so snapshot numbers can decide an update
 * and plain build numbers cannot.
 */
#include "src/util/version/version.h"

#include <charconv>

#include "lib/common/error_chain.h"
#include "src/util/logging/log.h"
#include "lib/common/panic.h"

VIMO_LOG_TARGET("vimo_lib::util::version");

namespace vimo::util {
namespace {

constexpr std::string_view kSnapshotPrefix = "SNAPSHOT-";

std::expected<uint64_t, ParseIntError> parse_u64(std::string_view text) {
  if (text.empty()) return std::unexpected(ParseIntError{ParseIntError::Kind::kEmpty});
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9')
      return std::unexpected(ParseIntError{ParseIntError::Kind::kInvalidDigit});
  }
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc()) return std::unexpected(ParseIntError{ParseIntError::Kind::kPosOverflow});
  return value;
}

}  // namespace

std::string ParseIntError::to_string() const {
  switch (kind) {
    case Kind::kEmpty:
      return "cannot parse integer from empty string";
    case Kind::kInvalidDigit:
      return "invalid digit found in string";
    case Kind::kPosOverflow:
      return "number too large to fit in target type";
  }
  return "invalid integer";
}

std::string ParseVersionError::to_string() const {
  if (const auto* e = std::get_if<ParseBuildNumberError>(&error_)) {
    return "failed to parse build number '" + e->build_number + "'";
  }
  return "SemVer::Version::parse() failed";
}

// One visitor serves both alternatives because each calls its underlying error `source`; an
// alternative added later needs that member too.
std::optional<ErrorRef> ParseVersionError::cause() const {
  return std::visit([](const auto& e) { return std::optional<ErrorRef>(e.source); }, error_);
}

// Takes a version as parsed, not the result of an earlier call: a normalised snapshot reads
// "SNAPSHOT.7", no longer starts with the prefix, and fails as an invalid digit.
std::expected<SemVersion, ParseVersionError> normalize_build_number(const SemVersion& version) {
  // Build metadata is left out from the start, so no result carries it.
  SemVersion out{version.major, version.minor, version.patch, {}, {}};
  if (version.pre.empty()) return out;

  // Joined again so that the dots count: "0.10.0-1.2" gives "1.2", which fails at the dot instead
  // of passing as two numbers.
  std::string pre = fmt::format("{}", fmt::join(version.pre, "."));
  // A bare "SNAPSHOT-" also counts as a snapshot; its build number is then empty and fails below.
  bool snapshot = pre.size() > 8 && pre.starts_with(kSnapshotPrefix);
  std::string build_number = snapshot ? pre.substr(kSnapshotPrefix.size()) : pre;
  if (auto n = parse_u64(build_number); !n) {
    return std::unexpected(
        ParseVersionError(ParseVersionError::ParseBuildNumberError{build_number, n.error()}));
  }
  if (!snapshot) return out;

  // The build number is kept as written; semantic versions refuse a numeric
  // identifier with leading zeros ("SNAPSHOT.007").
  auto identifiers = parse_pre_release("SNAPSHOT." + build_number);
  if (!identifiers) {
    return std::unexpected(
        ParseVersionError(ParseVersionError::SemVerParseError{identifiers.error()}));
  }
  out.pre = std::move(*identifiers);
  return out;
}

std::expected<SemVersion, ParseVersionError> parse_vimo_semver(std::string_view text) {
  // A plain build number may carry leading zeros ("0.10.0-007" is 0.10.0): it is read as a
  // number and dropped, so the pre-release is parsed leniently here.
  auto version = parse_semver(text, LeadingZeros::kAllowInPreRelease);
  if (!version) {
    return std::unexpected(ParseVersionError(ParseVersionError::SemVerParseError{version.error()}));
  }
  return normalize_build_number(*version);
}

const SemVersion& app_version() {
  // Built on the first call, which the language makes safe across threads; the reference stays
  // valid until the program's statics are destroyed.
  static const SemVersion version = [] {
    auto v = parse_vimo_semver(kAppVersionText);
    if (!v) {
      panic(
          "parsing should never fail, if version format changes, then parse_vimo_semver() "
          "should be updated as well");
    }
    return *v;
  }();
  return version;
}

bool custom_version_comparator(const SemVersion& local, const SemVersion& remote) {
  auto l = normalize_build_number(local);
  if (!l) {
    LOG_ERROR("failed to parse this Vimo app's version '{}', error {}", local.to_string(),
              error_chain_to_string(l.error(), ChainStyle::kMultiLine));
    return false;
  }
  auto m = normalize_build_number(remote);
  if (!m) {
    LOG_ERROR("failed to parse the version '{}' fetch from the '.latest.json' file, error '{}'",
              remote.to_string(), error_chain_to_string(m.error()));
    return false;
  }
  // Strictly greater, so an equal or older release is no update. From "0.10.0-SNAPSHOT-2619",
  // "0.10.0-1" is one, because it normalises to 0.10.0, above any 0.10.0 snapshot.
  bool should_update = *m > *l;
  LOG_DEBUG(
      "custom version comparator invoked, local version [{}], remote version [{}], should "
      "update [{}]",
      local.to_string(), remote.to_string(), should_update);
  return should_update;
}

}  // namespace vimo::util
