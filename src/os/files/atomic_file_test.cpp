#include "src/os/files/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "tests/support/temp_dir.h"

namespace vimo::os {
namespace {

std::string read(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(AtomicFile, ReplacesKeepingTheModeAndLeavesNoTemporaryFile) {
  testing::TempDir dir;
  auto path = dir / "plugin.json";
  ASSERT_TRUE(replace_file_atomically(path, "one").has_value());
  ::chmod(path.c_str(), 0600);
  ASSERT_TRUE(replace_file_atomically(path, "two").has_value());
  EXPECT_EQ(read(path), "two");
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(AtomicFile, AMissingFolderFailsAtTheTemporaryFile) {
  testing::TempDir dir;
  auto r = replace_file_atomically(dir / "no" / "file", "x");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().step, AtomicWriteError::Step::kCreateTemporary);
}

}  // namespace
}  // namespace vimo::os
