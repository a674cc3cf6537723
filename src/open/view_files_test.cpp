/*
 * Checks which request paths `open_view_file` opens and which error it gives for the others, using
 * a real folder with files, links that stay inside it and links that lead out. Each opened file is
 * read back through its descriptor and compared, so reaching the wrong file fails too. Content
 * types are checked by name alone, without files.
 */
#include "src/open/view_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <optional>

#include "tests/support/temp_dir.h"

namespace vimo::open {
namespace {

namespace fs = std::filesystem;

// Reads from offset 0 for exactly the size recorded at opening, so a wrong size shows up as a
// short read or as different text.
std::string read_all(const ViewFile& file) {
  std::string text(file.size(), '\0');
  EXPECT_EQ(::pread(file.fd(), text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
  return text;
}

TEST(ViewFiles, ServesFilesInsideTheFolderAndNothingOutsideIt) {
  vimo::testing::TempDir dir;
  fs::path root = dir / "ext";
  fs::create_directories(root / "js");
  fs::create_directories(root / "%2e%2e");
  fs::create_directories(dir / "outside");
  std::ofstream(root / "index.html") << "<p>page</p>";
  std::ofstream(root / "js" / "app.js") << "app";
  std::ofstream(root / "%2e%2e" / "odd") << "literal";
  std::ofstream(dir / "secret.txt") << "secret";
  std::ofstream(dir / "outside" / "x") << "secret";
  fs::create_symlink("js/app.js", root / "alias.js");
  fs::create_symlink(root / "js" / "app.js", root / "absolute.js");
  fs::create_symlink("js", root / "scripts");
  fs::create_symlink(dir / "secret.txt", root / "escape.txt");
  // A relative target is resolved from the link's own folder: from `js`, the first ".." reaches
  // `ext` and the second the temporary folder, where `secret.txt` lies.
  fs::create_symlink("../../secret.txt", root / "js" / "up.txt");
  fs::create_symlink(dir / "outside", root / "out");
  fs::create_symlink("/proc/self/root/etc/hostname", root / "magic");
  // O_PATH gives a handle that serves as a starting point for lookups but cannot itself be read.
  int folder = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);

  struct Case {
    std::string_view path;
    std::optional<std::string_view> content;  // else refused or not found
    ViewFileError error = ViewFileError::kNotFound;
  };
  constexpr auto kRefused = ViewFileError::kRefused;
  // Cases without content or a named error expect `kNotFound`, as for the folder `/js`. The last
  // path needs its explicit length of 13, which is 11 characters, the NUL and `x`; built from the
  // literal alone, the view would stop at the NUL and name the existing page.
  for (const Case& c : {
           Case{"/index.html", "<p>page</p>"},
           Case{"/js/app.js", "app"},
           Case{"//js//./app.js", "app"},
           Case{"/alias.js", "app"},           // a link that stays inside
           Case{"/scripts/app.js", "app"},
           Case{"/%2e%2e/odd", "literal"},     // a doubly encoded ".." is only a name
           Case{"/../secret.txt", {}, kRefused},
           Case{"/js/../../secret.txt", {}, kRefused},
           Case{"/js/../index.html", {}, kRefused},
           Case{"/escape.txt", {}, kRefused},  // links that lead out
           Case{"/absolute.js", {}, kRefused},  // an absolute link is refused even inside
           Case{"/js/up.txt", {}, kRefused},
           Case{"/out/x", {}, kRefused},
           Case{"/magic", {}, kRefused},
           Case{"/", {}},
           Case{"/js", {}},
           Case{"/missing.html", {}},
           Case{std::string_view("/index.html\0x", 13), {}, kRefused},
       }) {
    auto file = open_view_file(folder, c.path);
    if (c.content) {
      ASSERT_TRUE(file.has_value()) << c.path;
      EXPECT_EQ(read_all(*file), *c.content) << c.path;
    } else {
      ASSERT_FALSE(file.has_value()) << c.path;
      EXPECT_EQ(file.error(), c.error) << c.path;
    }
  }
  ::close(folder);
}

TEST(ViewFiles, ContentTypesFollowTheExtension) {
  EXPECT_EQ(content_type_of("/index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(content_type_of("/a/b.JS"), "text/javascript; charset=utf-8");
  EXPECT_EQ(content_type_of("/icon.svg"), "image/svg+xml");
  // The only dot is in the folder's name, so the file has no extension; `bin` below is an
  // extension that the table does not list.
  EXPECT_EQ(content_type_of("/v1.0/README"), "application/octet-stream");
  EXPECT_EQ(content_type_of("/data.bin"), "application/octet-stream");
}

}  // namespace
}  // namespace vimo::open
