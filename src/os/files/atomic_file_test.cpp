/*
 * Exercises the replacement and the clean-up on real folders, and the name check on a table of
 * names. The clean-up test makes its leftovers with mkstemp instead of interrupting a write, then
 * sets near misses around them, so it fails both when too little and when too much is removed.
 */
#include "src/os/files/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <vector>

#include "tests/support/temp_dir.h"

namespace vimo::os {
namespace {

// A file that cannot be opened reads as empty, so a lost file fails the comparison with its
// expected text.
std::string read(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(AtomicFile, ReplacesKeepingTheModeAndLeavesNoTemporaryFile) {
  testing::TempDir dir;
  auto path = dir / "plugin.json";
  // There is nothing to replace yet, so this also covers creating the file; the chmod then gives
  // it a mode other than the default 0644.
  ASSERT_TRUE(replace_file_atomically(path, "one").has_value());
  ::chmod(path.c_str(), 0600);
  ASSERT_TRUE(replace_file_atomically(path, "two").has_value());
  EXPECT_EQ(read(path), "two");
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // One entry, the target itself: the temporary file took its name and is gone.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(AtomicFile, AMissingFolderFailsAtTheTemporaryFile) {
  testing::TempDir dir;
  // The folder "no" is not created on demand, so mkstemp has nowhere to put its file.
  auto r = replace_file_atomically(dir / "no" / "file", "x");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().step, AtomicWriteError::Step::kCreateTemporary);
}

TEST(AtomicFile, TemporaryNamesAreRecognisedExactly) {
  struct Case {
    std::string_view name;
    bool temporary;
  };
  // The dot is sought just before the last six bytes, so dots inside the name do no harm. The two
  // bytes of the UTF-8 letter make that ending seven long, and the check meets 'a' instead of a
  // dot.
  for (const Case& c : {
           Case{".vimo_tauri_store.a1B2c3", true},
           Case{".autostart.txt.000000", true},
           Case{".a.zzzzzz", true},
           Case{"vimo_tauri_store", false},
           Case{"vimo_tauri_store.a1B2c3", false},  // no leading dot
           Case{".vimo_tauri_store", false},
           Case{".store.a1B2c", false},    // five characters
           Case{".store.a1B2c3d", false},  // seven
           Case{".store.a1-2c3", false},   // not mkstemp's alphabet
           Case{".store.a1B2c\xc3\xa9", false},
           Case{".store_a1B2c3", false},  // no dot before the six
           Case{"..a1B2c3", false},       // no name
           Case{"...a1B2c3", false},
           Case{"....a1B2c3", false},
       }) {
    EXPECT_EQ(is_atomic_write_temporary(c.name), c.temporary) << c.name;
  }
}

TEST(AtomicFile, StaleTemporaryFilesAndNothingElseAreRemoved) {
  testing::TempDir dir;
  // What a write killed before its rename leaves: the writer's own template.
  for (std::string_view name : {"vimo_tauri_store", "vimo_tauri_store", "autostart.txt"}) {
    std::string temp = (dir / ("." + std::string(name) + ".XXXXXX")).string();
    // mkstemp writes the chosen characters into `temp`, so the name used twice still gives two
    // files, three in all.
    int fd = ::mkstemp(temp.data());
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  auto keep = {"vimo_tauri_store", ".vimo_tauri_store", ".store.a1B2c", "store.a1B2c3"};
  for (std::string_view name : keep) std::ofstream(dir / name) << "kept";
  // The name has the right form; only the file type keeps this folder from being removed.
  std::filesystem::create_directories(dir / ".folder.a1B2c3");
  std::filesystem::create_directories(dir / "sub");
  std::ofstream(dir / "sub" / ".store.a1B2c3") << "not in the folder itself";
  // The link leads to a regular file, so a type check that followed links would have removed it.
  std::filesystem::create_symlink("vimo_tauri_store", dir / ".link.a1B2c3");

  EXPECT_EQ(remove_stale_temporary_files(dir.path()), 3u);
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    left.push_back(e.path().filename());
  }
  // Directory iteration has no set order.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{".folder.a1B2c3", ".link.a1B2c3", ".store.a1B2c",
                                            ".vimo_tauri_store", "store.a1B2c3", "sub",
                                            "vimo_tauri_store"}));
  EXPECT_TRUE(std::filesystem::exists(dir / "sub" / ".store.a1B2c3"));
  EXPECT_EQ(read(dir / "vimo_tauri_store"), "kept");
}

TEST(AtomicFile, StaleTemporaryFilesOfAMissingFolder) {
  testing::TempDir dir;
  EXPECT_EQ(remove_stale_temporary_files(dir / "missing"), 0u);
  std::ofstream(dir / "file") << "x";
  // A path that exists but is no folder gives another error than a missing one, and is reported.
  EXPECT_FALSE(remove_stale_temporary_files(dir / "file").has_value());
}

}  // namespace
}  // namespace vimo::os
