/*
 * Checks the version rules through tables: texts with the version or error chain they lead to, a
 * ladder of versions in rising order, and pairs of local and remote versions with the update
 * decision. Both the plain parser and the one with the build number rule are exercised.
 */
#include "src/util/version/version.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/common/error_chain.h"

namespace vimo::util {
namespace {

TEST(ParseVimoSemver, Table) {
  struct Case {
    std::string_view text;
    std::string_view expected;  // the version, or the error's chain text
  };
  // "007" passes alone because a plain build number is read and dropped, but fails in a snapshot,
  // which keeps it as an identifier.
  for (const Case& c : {
           Case{"0.10.0-2619", "0.10.0"},
           Case{"0.10.0", "0.10.0"},
           Case{"1.2.3+abc", "1.2.3"},
           Case{"0.10.0-SNAPSHOT-2619", "0.10.0-SNAPSHOT.2619"},
           Case{"0.10.0-007", "0.10.0"},
           Case{"0.10.0-beta",
                "'failed to parse build number 'beta'', caused by: ['invalid digit found in "
                "string']"},
           Case{"0.10.0-SNAPSHOT-",
                "'failed to parse build number ''', caused by: ['cannot parse integer from empty "
                "string']"},
           Case{"0.10.0-99999999999999999999",
                "'failed to parse build number '99999999999999999999'', caused by: ['number too "
                "large to fit in target type']"},
           Case{"0.10.0-SNAPSHOT-007",
                "'SemVer::Version::parse() failed', caused by: ['invalid leading zero in "
                "pre-release identifier']"},
           Case{"0.10",
                "'SemVer::Version::parse() failed', caused by: ['unexpected end of input while "
                "parsing version number']"},
           Case{"01.10.0",
                "'SemVer::Version::parse() failed', caused by: ['invalid leading zero in major "
                "version number']"},
       }) {
    auto v = parse_vimo_semver(c.text);
    // Success and failure both become text, so one column covers them and a wrong outcome shows up
    // in the mismatch.
    std::string got = v ? v->to_string() : error_chain_to_string(v.error());
    EXPECT_EQ(got, c.expected) << c.text;
  }
}

TEST(SemVersion, Precedence) {
  // Each version ranks below the next.
  std::vector<std::string_view> ordered = {
      "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
      "1.0.0-beta",  "1.0.0-beta.2",  "1.0.0-beta.11",
      "1.0.0-rc.1",  "1.0.0",         "1.0.1",
      "1.1.0",       "2.0.0",         "18446744073709551615.0.0"};
  // Only neighbours are compared; the rest follows from the order being transitive. The last major
  // number is the largest a uint64_t holds, so it must parse without overflow.
  for (size_t i = 0; i + 1 < ordered.size(); ++i) {
    auto a = parse_semver(ordered[i]), b = parse_semver(ordered[i + 1]);
    ASSERT_TRUE(a && b) << ordered[i] << " " << ordered[i + 1];
    EXPECT_LT(*a, *b) << ordered[i] << " < " << ordered[i + 1];
  }
  // Equality is defined through the ordering, which does not look at build metadata.
  EXPECT_EQ(*parse_semver("1.0.0+a"), *parse_semver("1.0.0+b"));
  EXPECT_FALSE(parse_semver("1.0.0-").has_value());
  EXPECT_FALSE(parse_semver("1.0.0-a..b").has_value());
  EXPECT_FALSE(parse_semver("1.0.0-01").has_value());
}

TEST(CustomVersionComparator, Table) {
  struct Case {
    std::string_view local, remote;
    bool update;
  };
  // The build numbers 2619 and 2700 vanish before the comparison, while the snapshots keep theirs.
  // "rc1" and "beta" are not numbers, so those pairs give no update even where the remote's
  // numbers are higher.
  for (const Case& c : {
           Case{"0.10.0-2619", "0.10.0-2700", false},
           Case{"0.10.0-2619", "0.10.1-100", true},
           Case{"0.10.0-SNAPSHOT-2619", "0.10.0-SNAPSHOT-2700", true},
           Case{"0.10.0-SNAPSHOT-2619", "0.10.0-1", true},
           Case{"0.10.0-2619", "0.10.0-SNAPSHOT-9999", false},
           Case{"0.10.0-2619", "1.0.0-rc1", false},
           Case{"0.10.0-beta", "9.0.0", false},
       }) {
    // Read with the plain parser because the comparator normalises both sides itself and would
    // refuse a snapshot that had already been normalised.
    auto local = parse_semver(c.local), remote = parse_semver(c.remote);
    ASSERT_TRUE(local && remote);
    EXPECT_EQ(custom_version_comparator(*local, *remote), c.update)
        << c.local << " -> " << c.remote;
  }
}

TEST(AppVersion, IsTheReleaseWithoutBuildNumber) { EXPECT_EQ(app_version().to_string(), "0.10.0"); }

}  // namespace
}  // namespace vimo::util
