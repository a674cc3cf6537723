#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/os/file_index/file_index.h"
#include "src/os/file_index/local_file_index.h"
#include "tests/support/scoped_env.h"

namespace vimo::os {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using ::testing::UnorderedElementsAreArray;

std::unique_ptr<LocalFileIndex> index_of(const std::vector<LocalFile>& files) {
  auto index = LocalFileIndex::create();
  EXPECT_TRUE(index.has_value()) << index.error();
  auto added = (*index)->add(files);
  EXPECT_TRUE(added.has_value()) << added.error();
  return std::move(*index);
}

std::vector<std::string> paths_found(const FileIndex& index, FileIndexQuery query) {
  if (query.limit == 0) query.limit = 100;
  auto found = index.find(query, {});
  EXPECT_TRUE(found.has_value()) << found.error();
  std::vector<std::string> paths;
  if (found) {
    for (const FileIndexHit& hit : *found) paths.push_back(hit.path);
  }
  return paths;
}

const std::vector<LocalFile> kFiles = {
    {"/home/u/docs/annual_report.pdf", "application/pdf", std::nullopt},
    {"/home/u/docs/Report.txt", "text/plain", "quarterly numbers"},
    {"/home/u/docs/notes.md", "text/markdown", "the zebra crossing report was late"},
    {"/home/u/docs/old/report draft.TXT", "text/plain", std::nullopt},
    {"/home/u/docsextra/report.txt", "text/plain", std::nullopt},
    {"/home/u/music/song.mp3", "audio/mpeg", std::nullopt},
};

TEST(LocalFileIndex, NameMatchesIgnoreCaseWithPrefixMatchesFirst) {
  auto index = index_of(kFiles);
  auto found = index->find({.text = "REPORT", .limit = 10}, {});
  ASSERT_TRUE(found.has_value()) << found.error();
  ASSERT_EQ(found->size(), 4u);
  // Prefix matches (in the index's collation order of names), then the others.
  std::vector<std::string> prefixed;
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE((*found)[i].name_prefix);
    EXPECT_EQ((*found)[i].media_type, "text/plain");
    prefixed.push_back((*found)[i].path);
  }
  EXPECT_THAT(prefixed,
              UnorderedElementsAre("/home/u/docs/Report.txt", "/home/u/docs/old/report draft.TXT",
                                   "/home/u/docsextra/report.txt"));
  EXPECT_EQ((*found)[3].path, "/home/u/docs/annual_report.pdf");
  EXPECT_FALSE((*found)[3].name_prefix);
  EXPECT_TRUE((*found)[3].name_match);
  EXPECT_EQ((*found)[3].media_type, "application/pdf");
}

TEST(LocalFileIndex, ContentsCountOnlyWhenAskedAndEachFileComesOnce) {
  auto index = index_of(kFiles);
  EXPECT_THAT(paths_found(*index, {.text = "zebra"}), IsEmpty());
  auto found =
      index->find({.text = "Zebra", .match = FileMatch::kNameAndContents, .limit = 10}, {});
  ASSERT_TRUE(found.has_value()) << found.error();
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ((*found)[0].path, "/home/u/docs/notes.md");
  EXPECT_FALSE((*found)[0].name_match);
  EXPECT_GT((*found)[0].text_rank, 0.0);

  // notes.md mentions "report" in its text: it follows the name matches; the name matches
  // that also hold the word are not repeated.
  auto both = paths_found(*index, {.text = "report", .match = FileMatch::kNameAndContents});
  ASSERT_EQ(both.size(), 5u);
  EXPECT_EQ(both.back(), "/home/u/docs/notes.md");
  // A phrase: the words must stand together.
  EXPECT_THAT(paths_found(*index, {.text = "zebra report", .match = FileMatch::kNameAndContents}),
              IsEmpty());
  EXPECT_THAT(
      paths_found(*index, {.text = "crossing report", .match = FileMatch::kNameAndContents}),
      ElementsAre("/home/u/docs/notes.md"));
}

TEST(LocalFileIndex, FoldersExclusionsAndTypesBoundTheAnswer) {
  auto index = index_of(kFiles);
  struct Case {
    FileIndexQuery query;
    std::vector<std::string> paths;
  };
  const std::vector<Case> cases = {
      // A folder takes in its sub-folders but not a sibling whose name it starts.
      {{.text = "report", .folders = {"/home/u/docs"}},
       {"/home/u/docs/Report.txt", "/home/u/docs/old/report draft.TXT",
        "/home/u/docs/annual_report.pdf"}},
      {{.text = "report", .folders = {"/home/u/docs/"}, .excluded = {"/home/u/docs/old"}},
       {"/home/u/docs/Report.txt", "/home/u/docs/annual_report.pdf"}},
      {{.text = "report", .folders = {"/home/u/docsextra", "/home/u/docs/old"}},
       {"/home/u/docs/old/report draft.TXT", "/home/u/docsextra/report.txt"}},
      // Types ignore case and need the full stop before them.
      {{.text = "report", .extensions = {"TXT"}},
       {"/home/u/docs/Report.txt", "/home/u/docs/old/report draft.TXT",
        "/home/u/docsextra/report.txt"}},
      {{.text = "o", .extensions = {"mp3", "pdf"}},
       {"/home/u/docs/annual_report.pdf", "/home/u/music/song.mp3"}},
      {{.text = "report", .extensions = {"xt"}}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_THAT(paths_found(*index, c.query), UnorderedElementsAreArray(c.paths)) << c.query.text;
  }
  EXPECT_EQ(paths_found(*index, {.text = "report", .limit = 2}).size(), 2u);
}

// The user's text is a value, never part of the statement: quotes, backslashes and
// SPARQL or full-text syntax find nothing and break nothing, in both modes; the same
// characters in a file name are matched literally.
TEST(LocalFileIndex, HostileTextIsMatchedLiterally) {
  auto index = index_of({
      {"/home/u/it's \"odd\" \\ 100%_{x}.txt", "text/plain", "plain words only"},
      {"/home/u/plain.txt", "text/plain", "select where union or and near"},
  });
  const std::vector<std::string> texts = {
      "\"",
      "'",
      "\\",
      "\") } ; DROP GRAPH tracker:FileSystem ; SELECT * WHERE { ?s ?p ?o",
      "' || true || '",
      "\"\"\"",
      "*",
      "a OR b",
      "NEAR(a b)",
      "^x",
      "?s ?p ?o",
      "~text",
      "}",
      "%",
      "_",
      "\\\"",
      "?",
      "[a-z]",
      "*x",
  };
  for (const std::string& text : texts) {
    for (FileMatch match : {FileMatch::kName, FileMatch::kNameAndContents}) {
      auto found = index->find({.text = text, .match = match, .limit = 10}, {});
      ASSERT_TRUE(found.has_value()) << text << ": " << found.error();
      for (const FileIndexHit& hit : *found) {
        EXPECT_EQ(hit.path, "/home/u/it's \"odd\" \\ 100%_{x}.txt") << text;
      }
    }
  }
  EXPECT_THAT(paths_found(*index, {.text = "'s \"odd\" \\ 100%_{"}),
              ElementsAre("/home/u/it's \"odd\" \\ 100%_{x}.txt"));
  EXPECT_THAT(paths_found(*index, {.text = "100%_"}),
              ElementsAre("/home/u/it's \"odd\" \\ 100%_{x}.txt"));
  EXPECT_THAT(paths_found(*index, {.text = "%x"}), IsEmpty());
  // Keywords of the full-text syntax are plain words of the phrase.
  EXPECT_THAT(paths_found(*index, {.text = "union OR", .match = FileMatch::kNameAndContents}),
              ElementsAre("/home/u/plain.txt"));
  // Wildcards in a file type are plain characters too.
  EXPECT_THAT(paths_found(*index, {.text = "t", .extensions = {"t*"}}), IsEmpty());
  EXPECT_THAT(paths_found(*index, {.text = "t", .extensions = {"?xt"}}), IsEmpty());
  // Everything still there.
  EXPECT_EQ(paths_found(*index, {.text = "txt"}).size(), 2u);
}

TEST(LocalFileIndex, StoppedQueryFails) {
  auto index = index_of(kFiles);
  std::stop_source stop;
  stop.request_stop();
  auto found = index->find({.text = "report", .limit = 10}, stop.get_token());
  ASSERT_FALSE(found.has_value());
  EXPECT_THAT(found.error(), ::testing::HasSubstr("the file index failed to answer"));
}

// Without a bus (or with an indexer that is not there) the desktop index answers at once
// with a text saying so, every time: it does not keep a broken connection.
TEST(DesktopFileIndex, NoSessionBusIsAClearError) {
  vimo::testing::ScopedEnv env;
  env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vimo-test-bus");
  std::shared_ptr<FileIndex> index = open_desktop_file_index();
  for (int i = 0; i < 2; ++i) {
    auto found = index->find({.text = "report", .limit = 10}, {});
    ASSERT_FALSE(found.has_value());
    EXPECT_THAT(found.error(), ::testing::StartsWith("the file index is not available: "));
  }
}

}  // namespace
}  // namespace vimo::os
