/*
 * Runs the file-backed stores against real files in temporary folders, and checks the
 * one-object-per-name rule on the memory stores too. The helpers read, write and list files
 * without going through a store, so a test can prepare a file beforehand and compare what is on
 * disk afterwards. Failures come from the layout on disk rather than from mocks, such as a folder
 * where a file belongs or a file where a folder belongs.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "lib/json/reader.h"
#include "src/settings/file_kv_store.h"
#include "src/settings/memory_kv_store.h"
#include "tests/support/result_matchers.h"
#include "tests/support/temp_dir.h"

namespace vimo::settings {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Optional;
using vimo::testing::IsOk;
using vimo::testing::TempDir;

// A missing file reads as an empty string, just like an empty one, so tests for which the
// difference matters also check the folder's listing.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& path, std::string_view text) {
  // The unnamed stream is closed at the end of the statement, so the text is in the file before
  // the caller goes on.
  std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
  // Directory iteration has no fixed order; sorting lets tests compare whole lists.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(FileKvStore, RoundTripThroughTheFile) {
  TempDir dir;
  // This folder does not exist yet, so opening the first store has to create it.
  fs::path folder = dir / "rs.vimo.app";
  {
    // The inner scope destroys the first `FileKvStores` and its cached store, so the values
    // checked after it can only come from the file.
    FileKvStores stores(folder);
    auto store = stores.open("vimo_tauri_store");
    ASSERT_THAT(store, IsOk());
    EXPECT_FALSE((*store)->has("a"));
    ASSERT_THAT((*store)->set("a", json::Object{{"x", json::Array{1, "two", nullptr}}}), IsOk());
    ASSERT_THAT((*store)->set("b", 0.5), IsOk());
    ASSERT_THAT((*store)->set("c", true), IsOk());
    EXPECT_THAT((*store)->remove("c"), vimo::testing::IsOkAndHolds(true));
    EXPECT_THAT((*store)->remove("c"), vimo::testing::IsOkAndHolds(false));
    // The same name gives the same store object.
    EXPECT_EQ(stores.open("vimo_tauri_store")->get(), store->get());
  }
  // The exact text pins the compact form and the order of insertion, and shows that the removed
  // "c" left nothing behind.
  EXPECT_EQ(read_file(folder / "vimo_tauri_store"), R"({"a":{"x":[1,"two",null]},"b":0.5})");
  FileKvStores again(folder);
  auto store = again.open("vimo_tauri_store");
  ASSERT_THAT(store, IsOk());
  EXPECT_THAT((*store)->get("b"), Optional(json::Value(0.5)));
  EXPECT_THAT((*store)->get("a"),
              Optional(json::Value(json::Object{{"x", json::Array{1, "two", nullptr}}})));
  EXPECT_FALSE((*store)->has("c"));
}

TEST(FileKvStore, SavingReplacesTheFileAsAWhole) {
  TempDir dir;
  write_file(dir / "s", R"({"k":1})");
  // A second name for the old file: an in-place write would change it too.
  fs::create_hard_link(dir / "s", dir / "old");
  FileKvStores stores(dir.path());
  auto store = stores.open("s");
  ASSERT_THAT(store, IsOk());
  ASSERT_THAT((*store)->set("k", 2), IsOk());
  // The old contents survive under the second name because saving puts a new file at "s" and
  // leaves the old one untouched.
  EXPECT_EQ(read_file(dir / "old"), R"({"k":1})");
  EXPECT_EQ(read_file(dir / "s"), R"({"k":2})");
  EXPECT_THAT(names_in(dir.path()), ::testing::ElementsAre("old", "s"));  // no temporary left
}

TEST(FileKvStore, DamagedFileIsKeptAsideAndTheStoreStartsEmpty) {
  // An object cut short, an empty file, and two texts that are valid JSON but not objects: all
  // four count as damaged.
  for (std::string_view damaged : {R"({"k": 1)", "", "[1, 2]", "\"text\""}) {
    TempDir dir;
    write_file(dir / "s", damaged);
    FileKvStores stores(dir.path());
    auto store = stores.open("s");
    ASSERT_THAT(store, IsOk()) << damaged;
    EXPECT_FALSE((*store)->has("k"));
    std::vector<std::string> names = names_in(dir.path());
    // Only the moved file is there: opening writes nothing, and "s" reappears with the first
    // `set`.
    ASSERT_EQ(names.size(), 1u) << damaged;
    EXPECT_THAT(names[0], ::testing::StartsWith("s.damaged-"));
    EXPECT_EQ(read_file(dir / names[0]), damaged);
    ASSERT_THAT((*store)->set("k", 3), IsOk());
    EXPECT_EQ(read_file(dir / "s"), R"({"k":3})");
    EXPECT_EQ(read_file(dir / names[0]), damaged);
  }
}

TEST(FileKvStore, UnusableFilesAndNamesAreErrors) {
  TempDir dir;
  fs::create_directory(dir / "taken");  // a folder where the store's file should be
  FileKvStores stores(dir.path());
  // Reading a folder fails, which is a read error and not damage, so the folder must not be moved
  // aside either.
  EXPECT_FALSE(stores.open("taken").has_value());
  EXPECT_TRUE(fs::is_directory(dir / "taken"));
  // The last name needs its length of 3 spelled out: taken as a plain literal it would end at the
  // NUL and become the valid name "a".
  for (std::string_view bad : {std::string_view(), std::string_view("."), std::string_view(".."),
                               std::string_view("a/b"), std::string_view("a\0b", 3)}) {
    auto opened = stores.open(bad);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().to_string(), "invalid store name");
  }
  // The folder cannot be created: a file is in the way.
  write_file(dir / "file", "x");
  // The parent of "sub" is a file. The constructor does not touch the disk, so the failure shows
  // only at `open`.
  FileKvStores blocked(dir / "file" / "sub");
  auto opened = blocked.open("s");
  ASSERT_FALSE(opened.has_value());
  EXPECT_THAT(opened.error().to_string(), HasSubstr("cannot create the folder"));
}

TEST(FileKvStore, FailedSaveKeepsTheOldContentsAndReportsIt) {
  TempDir dir;
  fs::path folder = dir / "d";
  FileKvStores stores(folder);
  auto store = stores.open("s");
  ASSERT_THAT(store, IsOk());
  ASSERT_THAT((*store)->set("k", 1), IsOk());
  // A file where the folder should be: no temporary file can be made.
  fs::rename(folder, dir / "away");
  write_file(folder, "not a folder");

  // The store object stays usable while its folder is gone; each refused change below must leave
  // memory at {"k":1}.
  auto saved = (*store)->set("k", 2);
  ASSERT_FALSE(saved.has_value());
  EXPECT_THAT(saved.error().to_string(), HasSubstr("cannot create a temporary file"));
  EXPECT_FALSE((*store)->set("new", 3).has_value());
  EXPECT_FALSE((*store)->remove("k").has_value());
  EXPECT_THAT((*store)->get("k"), Optional(json::Value(1)));
  EXPECT_FALSE((*store)->has("new"));

  // The next successful save holds none of the refused changes.
  fs::remove(folder);
  fs::rename(dir / "away", folder);
  ASSERT_THAT((*store)->set("other", true), IsOk());
  // "k" is still 1 and "new" is absent: had a refused `set` stayed in memory, this save would have
  // written it out.
  EXPECT_EQ(read_file(folder / "s"), R"({"k":1,"other":true})");
}

TEST(FileKvStore, InterruptedSavesAreRemovedFromEveryFolder) {
  TempDir dir;
  fs::create_directories(dir / "data");
  fs::create_directories(dir / "config");
  write_file(dir / "data" / "s", R"({"k":1})");
  write_file(dir / "data" / ".s.a1B2c3", R"({"k":2})");
  write_file(dir / "config" / ".autostart.txt.Zz09yY", "false");
  // The empty path and the missing folder stand before "config", so the test also shows that
  // skipping them does not end the loop.
  remove_interrupted_saves({dir / "data", fs::path(), dir / "missing", dir / "config"});
  // The leftover ".s.a1B2c3" goes while the store file "s" beside it stays with its contents.
  EXPECT_THAT(names_in(dir / "data"), ::testing::ElementsAre("s"));
  EXPECT_TRUE(fs::is_empty(dir / "config"));
  EXPECT_EQ(read_file(dir / "data" / "s"), R"({"k":1})");
}

TEST(FileKvStore, DefaultFolderIsInTheDataHome) {
  auto folder = default_store_folder();
  ASSERT_THAT(folder, IsOk());
  // Only the last part is compared, since the rest depends on the environment the test runs in.
  EXPECT_EQ(folder->filename(), "rs.vimo.app");
}

TEST(MemoryKvStore, SharesOneStorePerName) {
  MemoryKvStores stores;
  // The returned pointer is dropped after each statement, so the value survives only because
  // `stores` keeps the store itself.
  ASSERT_THAT((*stores.open("a"))->set("k", "v"), IsOk());
  EXPECT_THAT((*stores.open("a"))->get("k"), Optional(json::Value("v")));
  EXPECT_FALSE((*stores.open("b"))->has("k"));
  EXPECT_FALSE(stores.open("x/y").has_value());
}

}  // namespace
}  // namespace vimo::settings
