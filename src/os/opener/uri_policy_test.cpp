#include "src/os/opener/uri_policy.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/result_matchers.h"
#include "tests/support/temp_dir.h"

namespace vimo::os {
namespace {

using ::testing::HasSubstr;
using vimo::testing::IsErrorThat;
using vimo::testing::IsOkAndHolds;

namespace fs = std::filesystem;

// Members are initialised in the order they are declared: `dir` must exist before `home` and
// `elsewhere` are derived from it, and `home` before `policy` copies it. The constructor body then
// creates the folders and files. Both paths start from the canonical temporary folder, so expected
// URIs still match if that folder is reached through a symbolic link.
class UriPolicyTest : public ::testing::Test {
 protected:
  UriPolicyTest() {
    fs::create_directories(home / "docs");
    fs::create_directories(elsewhere);
    // The space in the name makes the URI tests cover escaping. The temporary stream closes the
    // file at the end of the statement.
    std::ofstream(home / "docs" / "a b.txt") << "x";
    std::ofstream(elsewhere / "secret.txt") << "x";
    // The link lies in an allowed folder but leads out of it, so a check of the written path alone
    // would accept it.
    fs::create_symlink(elsewhere / "secret.txt", home / "docs" / "link.txt");
  }
  vimo::testing::TempDir dir;
  fs::path home = fs::canonical(dir.path()) / "home";
  fs::path elsewhere = fs::canonical(dir.path()) / "elsewhere";
  // Files only inside the user's folders (what revealing a file allows).
  UriPolicy policy{{"http", "https", "mailto", "vimo"}, {home}};
  // A search hit's: any scheme with a handler (here only `notes`), any existing file.
  UriPolicy hits = [] {
    // Replaces the real desktop lookup, so results do not depend on the applications installed
    // where the tests run.
    UriPolicy p = hit_policy({});
    p.has_handler = [](std::string_view scheme) { return scheme == "notes"; };
    return p;
  }();
};

TEST_F(UriPolicyTest, PassesAllowedSchemesAsWritten) {
  for (std::string_view url :
       {"https://example.org/search?q=a%20b", "http://localhost:8080/", "HTTPS://EXAMPLE.ORG/",
        "mailto:someone@example.org", "vimo://oauth_callback?code=1"}) {
    // The address must come back unchanged: %20 is not decoded, and HTTPS stays in upper case
    // although the scheme is compared in lower case.
    EXPECT_THAT(uri_to_open(url, policy), IsOkAndHolds(std::string(url))) << url;
  }
}

TEST_F(UriPolicyTest, RefusesOtherSchemesAndShapes) {
  struct Case {
    std::string_view target;
    std::string_view why;
  };
  for (const Case& c : {
           // The cases stop at different steps. " https:" fails because a scheme must start with a
           // letter, "docs/a.txt" because a slash comes before any colon, and the address ending
           // in a newline is refused although https is listed.
           Case{"javascript:alert(1)", "the scheme `javascript` is not allowed"},
           Case{"JavaScript:alert(1)", "the scheme `javascript` is not allowed"},
           Case{"data:text/html,<script>1</script>", "the scheme `data` is not allowed"},
           Case{"smb://server/share", "the scheme `smb` is not allowed"},
           Case{" https://example.org/", "neither a URL nor an absolute path"},
           Case{"docs/a.txt", "neither a URL nor an absolute path"},
           Case{"https://example.org/\n", "control characters"},
           Case{"", "the address is empty"},
       }) {
    EXPECT_THAT(uri_to_open(c.target, policy), IsErrorThat(HasSubstr(c.why))) << c.target;
  }
}

TEST_F(UriPolicyTest, OpensFilesInsideTheUserFoldersByTheirRealPath) {
  // Only the file name is escaped by hand; the folder part is used as it is, so it must hold no
  // characters that need escaping.
  std::string expected = "file://" + (home / "docs" / "a%20b.txt").string();
  EXPECT_THAT(uri_to_open((home / "docs" / "a b.txt").string(), policy), IsOkAndHolds(expected));
  EXPECT_THAT(uri_to_open("file://" + (home / "docs" / "a%20b.txt").string(), policy),
              IsOkAndHolds(expected));
  EXPECT_THAT(uri_to_open("file://localhost" + (home / "docs" / "a%20b.txt").string(), policy),
              IsOkAndHolds(expected));
  // `..` is followed before the check, not after it.
  EXPECT_THAT(uri_to_open((home / "docs" / ".." / "docs" / "a b.txt").string(), policy),
              IsOkAndHolds(expected));
}

TEST_F(UriPolicyTest, RefusesFilesOutsideTheUserFolders) {
  struct Case {
    std::string target;
    std::string_view why;
  };
  for (const Case& c : {
           // "%252e%252e" decodes once to a folder literally named "%2e%2e", which does not exist,
           // hence "No such file". Decoding twice would give ".." and reach the secret file.
           Case{(elsewhere / "secret.txt").string(), "outside the user's folders"},
           Case{(home / ".." / "elsewhere" / "secret.txt").string(), "outside the user's folders"},
           // The URI's escapes are decoded once: "%2e%2e" is "..".
           Case{"file://" + (home / "%2e%2e" / "elsewhere" / "secret.txt").string(),
                "outside the user's folders"},
           Case{"file://" + (home / "%252e%252e" / "elsewhere" / "secret.txt").string(),
                "No such file"},
           Case{(home / "docs" / "link.txt").string(), "outside the user's folders"},
           Case{"file://" + home.string() + "/../elsewhere/secret.txt", "outside the user's folders"},
           Case{"file://server" + (home / "docs" / "a%20b.txt").string(), "other hosts"},
           Case{(home / "missing.txt").string(), "No such file"},
       }) {
    EXPECT_THAT(uri_to_open(c.target, policy), IsErrorThat(HasSubstr(c.why))) << c.target;
  }
  // A folder next to home whose name starts the same is not inside it.
  fs::create_directories(dir.path() / "home2");
  // The file has to exist: a missing one would be refused with "No such file" before the folder
  // comparison runs.
  std::ofstream(dir.path() / "home2" / "x") << "x";
  EXPECT_THAT(uri_to_open((fs::canonical(dir.path()) / "home2" / "x").string(), policy),
              IsErrorThat(HasSubstr("outside")));
}

TEST_F(UriPolicyTest, HitsOpenAnyHandledSchemeAndAnyExistingFile) {
  // `notes` passes through the callback, and NOTES shows that the callback receives the scheme in
  // lower case. The other two are in the policy's own list.
  for (std::string_view url : {"notes:show?id=12", "NOTES://note/1", "https://example.org/",
                               "vimo://install_extension_from_store?id=x"}) {
    EXPECT_THAT(uri_to_open(url, hits), IsOkAndHolds(std::string(url))) << url;
  }
  struct Case {
    std::string_view target;
    std::string_view why;
  };
  for (const Case& c : {
           Case{"smb://server/share", "no application opens `smb` addresses"},
           // Script schemes are refused even when something claims to handle them.
           Case{"javascript:alert(1)", "the scheme `javascript` is not allowed"},
           Case{"data:text/html,<script>1</script>", "the scheme `data` is not allowed"},
           Case{"VBScript:msgbox", "the scheme `vbscript` is not allowed"},
       }) {
    UriPolicy claims_all = hits;
    // Claims every scheme but smb, so a refused script scheme cannot be explained by a missing
    // handler.
    claims_all.has_handler = [](std::string_view scheme) { return scheme != "smb"; };
    EXPECT_THAT(uri_to_open(c.target, claims_all), IsErrorThat(HasSubstr(c.why))) << c.target;
  }
  std::string secret = "file://" + (elsewhere / "secret.txt").string();
  EXPECT_THAT(uri_to_open((elsewhere / "secret.txt").string(), hits), IsOkAndHolds(secret));
  // The result names the link's target, not the link.
  EXPECT_THAT(uri_to_open((home / "docs" / "link.txt").string(), hits), IsOkAndHolds(secret));
  EXPECT_THAT(uri_to_open((home / "missing.txt").string(), hits),
              IsErrorThat(HasSubstr("No such file")));
}

TEST_F(UriPolicyTest, ThePagePolicyOpensNoFiles) {
  EXPECT_THAT(uri_to_open("tel:+123", page_policy()), IsOkAndHolds(std::string("tel:+123")));
  EXPECT_THAT(uri_to_open((home / "docs" / "a b.txt").string(), page_policy()),
              IsErrorThat(HasSubstr("files may not be opened")));
  // Refused before the disk is read, so the outcome does not depend on whether the file exists.
  EXPECT_THAT(uri_to_open("file:///etc/passwd", page_policy()),
              IsErrorThat(HasSubstr("files may not be opened")));
  // The page policy has no handler callback, so an unlisted scheme is "not allowed" instead of
  // lacking an application.
  EXPECT_THAT(uri_to_open("vimo://x", page_policy()), IsErrorThat(HasSubstr("not allowed")));
}

}  // namespace
}  // namespace vimo::os
