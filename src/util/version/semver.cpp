/*
 * Turns text into a SemVersion, writes it back and ranks two of them. Parsing cuts pieces off the
 * right end: build metadata, then the pre-release, then the three numbers, and the first piece
 * that fails ends it with that piece's error. The ordering compares the numbers first and goes to
 * the pre-release identifiers only when they tie. The helpers work on views and share no state.
 */
#include "src/util/version/semver.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <tuple>

namespace vimo::util {
namespace {

bool all_digits(std::string_view s) {
  return !s.empty() && std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; });
}

bool identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Gives at least one part, and keeps empty ones: "" gives one empty part and "a..b" gives "a", ""
// and "b", which is how the callers notice a missing piece. The views point into the text behind
// `s`.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t dot = s.find('.', start);
    parts.push_back(s.substr(start, dot == s.npos ? s.npos : dot - start));
    if (dot == s.npos) return parts;
    start = dot + 1;
  }
}

std::expected<uint64_t, SemVerError> parse_number(std::string_view s, std::string_view what) {
  if (s.empty()) return std::unexpected(SemVerError{fmt::format("empty {} version number", what)});
  if (!all_digits(s)) {
    return std::unexpected(
        SemVerError{fmt::format("unexpected character in {} version number", what)});
  }
  if (s.size() > 1 && s[0] == '0') {
    return std::unexpected(
        SemVerError{fmt::format("invalid leading zero in {} version number", what)});
  }
  uint64_t value = 0;
  // from_chars would stop at a non-digit and still succeed, so the digits were checked above;
  // being out of range is the one failure left.
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc()) {
    return std::unexpected(
        SemVerError{fmt::format("value of {} version number exceeds u64::MAX", what)});
  }
  return value;
}

std::expected<std::vector<std::string>, SemVerError> parse_identifiers(std::string_view text,
                                                                       std::string_view what,
                                                                       bool check_leading_zeros) {
  std::vector<std::string> out;
  for (std::string_view id : split_dots(text)) {
    if (id.empty())
      return std::unexpected(SemVerError{fmt::format("empty identifier segment in {}", what)});
    if (!std::ranges::all_of(id, identifier_char)) {
      return std::unexpected(SemVerError{fmt::format("unexpected character in {}", what)});
    }
    // Only an all-digit identifier can break this rule: "01" fails, while "0" and "01a" pass.
    if (check_leading_zeros && id.size() > 1 && id[0] == '0' && all_digits(id)) {
      return std::unexpected(
          SemVerError{fmt::format("invalid leading zero in {} identifier", what)});
    }
    out.emplace_back(id);
  }
  return out;
}

// Numeric identifiers compare by value, whatever their length or leading zeros.
std::strong_ordering compare_numeric(std::string_view a, std::string_view b) {
  // For a text of zeros the search gives npos, which min cuts down to the whole length, so "00"
  // becomes empty and equals "0".
  a.remove_prefix(std::min(a.find_first_not_of('0'), a.size()));
  b.remove_prefix(std::min(b.find_first_not_of('0'), b.size()));
  // With leading zeros gone the longer text is the larger number, so "11" ranks above "2". Nothing
  // is converted, so values beyond 64 bits compare correctly too.
  if (a.size() != b.size()) return a.size() <=> b.size();
  return a.compare(b) <=> 0;
}

std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
  bool a_num = all_digits(a), b_num = all_digits(b);
  if (a_num && b_num) return compare_numeric(a, b);
  if (a_num != b_num) return a_num ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

}  // namespace

// Identifiers are stored as written, so a text that parse_semver accepted comes back unchanged.
std::string SemVersion::to_string() const {
  std::string out = fmt::format("{}.{}.{}", major, minor, patch);
  if (!pre.empty()) out += "-" + fmt::format("{}", fmt::join(pre, "."));
  if (!build.empty()) out += "+" + fmt::format("{}", fmt::join(build, "."));
  return out;
}

std::strong_ordering SemVersion::operator<=>(const SemVersion& other) const {
  if (auto c = std::tie(major, minor, patch) <=> std::tie(other.major, other.minor, other.patch);
      c != 0) {
    return c;
  }
  // false ranks below true, so the version without a pre-release is the greater: "1.0.0" against
  // "1.0.0-rc.1" compares true with false. Two empty lists are equal.
  if (pre.empty() || other.pre.empty()) return pre.empty() <=> other.pre.empty();
  for (size_t i = 0; i < std::min(pre.size(), other.pre.size()); ++i) {
    if (auto c = compare_identifier(pre[i], other.pre[i]); c != 0) return c;
  }
  return pre.size() <=> other.pre.size();
}

std::expected<std::vector<std::string>, SemVerError> parse_pre_release(std::string_view text) {
  return parse_identifiers(text, "pre-release", true);
}

std::expected<SemVersion, SemVerError> parse_semver(std::string_view text,
                                                    LeadingZeros leading_zeros) {
  if (text.empty()) return std::unexpected(SemVerError{"empty string, expected a semver version"});
  SemVersion v;
  std::string_view rest = text;
  // The build metadata goes first because it may hold dashes: in "1.2.3+a-b" a search for the dash
  // first would take "b" for a pre-release.
  if (size_t plus = rest.find('+'); plus != rest.npos) {
    auto build = parse_identifiers(rest.substr(plus + 1), "build metadata", false);
    if (!build) return std::unexpected(build.error());
    v.build = std::move(*build);
    rest = rest.substr(0, plus);
  }
  // Only the first dash separates. Later ones belong to the identifiers, so "1.0.0-SNAPSHOT-7" has
  // the single identifier "SNAPSHOT-7".
  if (size_t dash = rest.find('-'); dash != rest.npos) {
    auto pre = parse_identifiers(rest.substr(dash + 1), "pre-release",
                                 leading_zeros == LeadingZeros::kReject);
    if (!pre) return std::unexpected(pre.error());
    v.pre = std::move(*pre);
    rest = rest.substr(0, dash);
  }
  std::vector<std::string_view> numbers = split_dots(rest);
  if (numbers.size() != 3) {
    return std::unexpected(
        SemVerError{numbers.size() < 3 ? "unexpected end of input while parsing version number"
                                       : "unexpected character '.' after patch version number"});
  }
  static constexpr std::string_view kNames[] = {"major", "minor", "patch"};
  // In the order of kNames, so that an error names the field its number was meant for.
  uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
  for (size_t i = 0; i < 3; ++i) {
    auto n = parse_number(numbers[i], kNames[i]);
    if (!n) return std::unexpected(n.error());
    *fields[i] = *n;
  }
  return v;
}

}  // namespace vimo::util
