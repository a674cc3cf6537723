// Reading packages: the manifest at the root, unpacking into a folder, and the refusal of
// every entry that could leave the folder or fill the disk.
#include "src/extension/install/package.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "src/extension/install/install_test_fixture.h"
#include "src/extension/install/staging.h"

namespace vimo::extension::install {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::make_raw_zip;
using testing::make_zip;
using testing::ZipEntry;
using Kind = ZipEntry::Kind;

TEST(ReadPackageManifest, FindsOnlyTheRootManifest) {
  EXPECT_EQ(read_package_manifest(make_zip({{"a.txt", "a"}, {"plugin.json", "{}"}})), "{}");
  // Zstandard entries read like deflate ones.
  EXPECT_EQ(read_package_manifest(make_raw_zip({{"plugin.json", "{\"z\": 1}", Kind::kFile, 0644,
                                                 true}})),
            "{\"z\": 1}");

  struct Case {
    std::string archive;
    std::string error;
  } cases[] = {
      {make_zip({{"sub/plugin.json", "{}"}}),
       R"({"ZipArchiveDecodingError":{"source":"'specified file not found in archive'"}})"},
      {"not a zip at all", "ZipArchiveDecodingError"},
      {make_zip({{"plugin.json", "\xff\xfe"}}),
       R"({"IoError":{"source":"'stream did not contain valid UTF-8'"}})"},
      {make_zip({{"plugin.json", std::string((1 << 20) + 1, ' ')}}), "larger than"},
  };
  for (const Case& c : cases) {
    auto text = read_package_manifest(c.archive);
    ASSERT_FALSE(text.has_value());
    EXPECT_THAT(error_json(text.error()), HasSubstr(c.error));
  }
}

TEST(UnpackPackage, WritesFilesAndFoldersButNotTheManifest) {
  testing::TempDir tmp;
  std::string archive = make_zip({{"plugin.json", "{}"},
                                  {"assets/", "", Kind::kFolder, 0755},
                                  {"assets/icon.png", "png"},
                                  {"bin/run.sh", "#!/bin/sh", Kind::kFile, 0755},
                                  {"./deep//a/b.txt", "b"}});
  ASSERT_TRUE(unpack_package(archive, tmp.path()).has_value());
  EXPECT_THAT(tree(tmp.path()), ElementsAre("assets", "assets/icon.png", "bin", "bin/run.sh",
                                            "deep", "deep/a", "deep/a/b.txt"));
  EXPECT_EQ(read_file(tmp.path() / "assets/icon.png"), "png");
  EXPECT_NE(fs::status(tmp.path() / "bin/run.sh").permissions() & fs::perms::owner_exec,
            fs::perms::none);

  // The archive library reads a FIFO entry as an empty file: a pipe never reaches the disk.
  testing::TempDir other;
  ASSERT_TRUE(unpack_package(make_raw_zip({{"pipe", "", Kind::kFifo}}), other.path()));
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(other.path() / "pipe")));
}

// Each hostile package is refused with its error, and nothing lands outside the staging
// folder: the extensions folder holds only the staging folder, the neighbour folder and the
// file that links point at stay as they were.
TEST(UnpackPackage, RefusesHostilePackages) {
  const std::string manifest = store_manifest("hostile");
  std::vector<ZipEntry> many{{"plugin.json", manifest}};
  for (int i = 0; i < 60; ++i) many.push_back({"f" + std::to_string(i), "x"});
  struct Case {
    std::string name;
    std::string archive;
    std::string error;
  } cases[] = {
      {"parent part", make_zip({{"plugin.json", manifest}, {"../../neighbour/evil", "x"}}),
       R"({"ZipArchiveDecodingError":{"source":"'Invalid file path: [../../neighbour/evil]'"}})"},
      {"parent part inside", make_zip({{"a/../../evil", "x"}}), "Invalid file path"},
      {"absolute path", make_zip({{"/tmp/evil", "x"}}), "Invalid file path: [/tmp/evil]"},
      {"symbolic link", make_zip({{"link", "/etc/passwd", Kind::kSymlink, 0777}}),
       "entry [link] is a symbolic link"},
      {"link then write through it",
       make_zip({{"dir", "../neighbour", Kind::kSymlink, 0777}, {"dir/evil", "x"}}),
       "is a symbolic link"},
      {"device", make_raw_zip({{"tty", "", Kind::kCharDevice}}), "entry [tty] is a device"},
      {"too many entries", make_zip(many), "the package holds more than 50 entries"},
      {"deflate bomb", make_zip({{"bomb", std::string(8 << 20, '\0')}}),
       "the package unpacks to more than 1048576 bytes"},
      {"zstd bomb", make_raw_zip({{"bomb", std::string(8 << 20, 'a'), Kind::kFile, 0644, true}}),
       "the package unpacks to more than 1048576 bytes"},
      {"many small files over the total",
       make_zip({{"a", std::string(600 << 10, 'a')}, {"b", std::string(600 << 10, 'b')}}),
       "the package unpacks to more than 1048576 bytes"},
      {"bad checksum", [] {
         std::string zip = make_raw_zip({{"file", "hello"}});
         zip[zip.find("hello")] = 'j';
         return zip;
       }(), "ZipArchiveDecodingError"},
  };
  const PackageLimits limits{50, 1 << 20, 1 << 20};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir tmp;
    const fs::path extensions = tmp.path() / "third_party_extensions";
    write_file(tmp.path() / "neighbour" / "kept", "kept");
    auto staged = make_staging_folder(extensions);
    ASSERT_TRUE(staged.has_value());
    auto unpacked = unpack_package(c.archive, *staged, limits);
    ASSERT_FALSE(unpacked.has_value());
    EXPECT_THAT(error_json(unpacked.error()), HasSubstr(c.error));
    EXPECT_THAT(tree(tmp.path() / "neighbour"), ElementsAre("kept"));
    EXPECT_EQ(fs::directory_iterator(extensions)->path(), *staged);
    EXPECT_EQ(std::distance(fs::directory_iterator(extensions), fs::directory_iterator()), 1);
    EXPECT_FALSE(fs::exists(fs::path("/tmp/evil")));
  }
}

}  // namespace
}  // namespace vimo::extension::install
