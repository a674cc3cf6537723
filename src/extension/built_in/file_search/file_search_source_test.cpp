/*
 * Runs whole searches through the source over a local index of four invented files, and checks the
 * icon names by themselves at the end. A counting index sits between the source and the local one,
 * so a test can check both what came back and what was asked. The configuration goes through the
 * real store functions into an in-memory store, which the source reads again at each search; a
 * call to configure therefore takes effect from the next search on. Failures are staged by giving
 * the counting index nothing to pass queries to.
 */
#include "src/extension/built_in/file_search/file_search_source.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <filesystem>

#include "src/extension/built_in/file_search/config.h"
#include "src/extension/built_in/file_search/file_icon.h"
#include "src/os/file_index/local_file_index.h"
#include "src/settings/memory_kv_store.h"
#include "tests/support/temp_dir.h"

namespace vimo::extension::file_search {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Counts the queries it is asked and answers them from a local index, or fails.
class CountingIndex : public os::FileIndex {
 public:
  // A null inner index makes each query fail. The installed flag then decides how the source takes
  // that failure: as an error when true, as an empty answer when false.
  explicit CountingIndex(std::shared_ptr<os::FileIndex> inner, bool installed = true)
      : inner_(std::move(inner)), installed_(installed) {}
  bool installed() const override { return installed_; }
  os::FileIndexResult<std::vector<os::FileIndexHit>> find(const os::FileIndexQuery& query,
                                                          std::stop_token stop) const override {
    // Recorded before the failure check, so refused queries count as well.
    ++calls;
    last_query = query;
    if (!inner_) return std::unexpected(std::string("the file index is not available"));
    return inner_->find(query, std::move(stop));
  }
  mutable std::atomic<int> calls{0};
  // Mutable, like the counter, because find is const. It is a plain field without a lock: the
  // tests read it only after the search that wrote it has been waited for.
  mutable os::FileIndexQuery last_query;

 private:
  std::shared_ptr<os::FileIndex> inner_;
  bool installed_;
};

class FileSearchSourceTest : public ::testing::Test {
 protected:
  // Three of the names start with "budget", while summary.md has the word only in its contents,
  // which separates name searches from content searches. The csv file lies in a subfolder of its
  // own, so that a test can exclude it by folder.
  void SetUp() override {
    auto local = os::LocalFileIndex::create();
    ASSERT_TRUE(local.has_value()) << local.error();
    ASSERT_TRUE((*local)
                    ->add({
                        {"/home/ann/docs/budget.xlsx", "application/vnd.ms-excel", std::nullopt},
                        {"/home/ann/docs/budget notes.txt", "text/plain", "travel costs"},
                        {"/home/ann/docs/summary.md", "text/markdown", "the budget for travel"},
                        {"/home/ann/docs/old/budget-2019.csv", "text/csv", std::nullopt},
                    })
                    .has_value());
    index_ = std::make_shared<CountingIndex>(std::shared_ptr<os::FileIndex>(std::move(*local)));
    configure({{"/home/ann/docs"}, {}, {}, SearchBy::kName});
  }

  void configure(const FileSearchConfig& config) {
    ASSERT_TRUE(store_file_search_config(stores_, config).has_value());
  }

  // Runs the source's coroutine on the runtime and waits for its result, so that tests read as
  // plain calls. Each call builds a new source; what lasts between calls is the fixture's stores,
  // index and grants. Passing an index replaces the fixture's for that one search.
  search::SourceResult<search::QueryResponse> search(
      std::map<std::string, std::string> strings, std::uint64_t from = 0, std::uint64_t size = 10,
      std::shared_ptr<CountingIndex> index = nullptr) {
    auto source =
        std::make_shared<FileSearchSource>(runtime_, stores_, index ? index : index_, &grants_);
    return boost::asio::co_spawn(runtime_.executor(),
                                 source->search({from, size, std::move(strings)}),
                                 boost::asio::use_future)
        .get();
  }

  // Keeps the order of the hits, which the ElementsAre checks depend on; a document without a
  // title shows up as an empty string.
  static std::vector<std::string> titles(const search::QueryResponse& response) {
    std::vector<std::string> list;
    for (const auto& [doc, score] : response.hits) list.push_back(doc.title.value_or(""));
    return list;
  }

  runtime::Runtime runtime_{2, 2};
  settings::MemoryKvStores stores_;
  std::shared_ptr<CountingIndex> index_;
  FileGrants grants_;
};

TEST_F(FileSearchSourceTest, HitsAreDocumentsThatOpenTheFile) {
  auto response = search({{"query", "  Budget "}});
  ASSERT_TRUE(response.has_value()) << response.error().to_string();
  EXPECT_EQ(response->source.id, "File Search");
  EXPECT_EQ(response->source.type, "local");
  // summary.md is the one left out: the configuration from SetUp searches names only.
  EXPECT_EQ(response->total_hits, 3u);
  ASSERT_EQ(response->hits.size(), 3u);
  for (const auto& [doc, score] : response->hits) EXPECT_EQ(score, 1000.0) << *doc.title;
  const common::Document& doc = response->hits[0].first;
  EXPECT_EQ(doc.id, "/home/ann/docs/" + *doc.title);
  EXPECT_EQ(doc.url, doc.id);
  EXPECT_EQ(doc.on_opened, common::OnOpened(common::OnOpenedDocument{doc.id}));
  EXPECT_TRUE(doc.category == "/home/ann/docs" || doc.category == "/home/ann/docs/old");
  ASSERT_TRUE(doc.source.has_value());
  EXPECT_EQ(doc.source->icon, "font_Filesearch");
  EXPECT_EQ(doc.source->name, "File Search");
  EXPECT_TRUE(doc.icon.has_value() && !doc.icon->empty());
  // An icon file is granted to the pages; the files found are not.
  for (const auto& [hit, score] : response->hits) {
    // Whether an icon is a theme file or a plain name depends on the machine the test runs on, so
    // the expectation follows the leading slash instead of a fixed value.
    EXPECT_EQ(grants_.is_granted(*hit.icon), hit.icon->starts_with('/')) << *hit.icon;
    EXPECT_FALSE(grants_.is_granted(hit.id)) << hit.id;
  }
  // The source trims the text but keeps its case; matching "Budget" to "budget" is left to the
  // index.
  EXPECT_EQ(index_->last_query.text, "Budget");
  EXPECT_EQ(index_->last_query.limit, 10u);
}

TEST_F(FileSearchSourceTest, ConfigurationShapesTheQuery) {
  // The types drop budget.xlsx, the excluded folder and the types both drop budget-2019.csv, and
  // summary.md does not match by name, which leaves one file. "TXT" is in capitals to show that
  // the case of a configured type does not matter; the source hands the list on as it is.
  configure({{"/home/ann/docs"}, {"/home/ann/docs/old"}, {"TXT", "md"}, SearchBy::kName});
  auto response = search({{"query", "budget"}});
  ASSERT_TRUE(response.has_value());
  EXPECT_THAT(titles(*response), ElementsAre("budget notes.txt"));

  // Contents count: the summary mentions the budget; it comes after the name match.
  configure(
      {{"/home/ann/docs"}, {"/home/ann/docs/old"}, {"TXT", "md"}, SearchBy::kNameAndContents});
  response = search({{"query", "budget"}});
  ASSERT_TRUE(response.has_value());
  ASSERT_THAT(titles(*response), ElementsAre("budget notes.txt", "summary.md"));
  EXPECT_EQ(response->hits[0].second, 1000.0);
  // Only the bounds are checked, since the exact score follows from the rank the local index
  // computes.
  EXPECT_GT(response->hits[1].second, 0.0);
  EXPECT_LT(response->hits[1].second, 700.0);
}

TEST_F(FileSearchSourceTest, PagingSkipsFromAndKeepsSize) {
  auto all = search({{"query", "budget"}});
  ASSERT_TRUE(all.has_value());
  auto page = search({{"query", "budget"}}, 1, 1);
  ASSERT_TRUE(page.has_value());
  // From 1 and size 1 ask the index for two hits; the first is skipped and the second makes up the
  // page.
  EXPECT_EQ(index_->last_query.limit, 2u);
  ASSERT_EQ(page->hits.size(), 1u);
  EXPECT_EQ(page->total_hits, 1u);
  // Holds only if the index returns its hits in the same order for a limit of 2 as for the limit
  // of 10 used above.
  EXPECT_EQ(page->hits[0].first.id, all->hits[1].first.id);

  // With from at 2, the largest size that still fits is UINT64_MAX - 2, so this request is refused
  // before the index is asked.
  auto overflow = search({{"query", "budget"}}, 2, UINT64_MAX);
  ASSERT_FALSE(overflow.has_value());
  EXPECT_THAT(overflow.error().to_string(), HasSubstr("from plus size does not fit"));
}

TEST_F(FileSearchSourceTest, NothingToSearchAsksNoIndex) {
  // The third text ends in U+3000, the ideographic space, so trimming has to know more than ASCII
  // white space. The first and last maps have no "query" entry at all.
  for (auto strings : std::vector<std::map<std::string, std::string>>{
           {}, {{"query", ""}}, {{"query", " \t\u3000"}}, {{"querysource", "File Search"}}}) {
    auto response = search(strings);
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->total_hits, 0u);
    EXPECT_TRUE(response->hits.empty());
  }
  // Here the text is good and the folder list is empty, the other way to end a search early.
  configure({{}, {}, {}, SearchBy::kName});
  auto response = search({{"query", "budget"}});
  ASSERT_TRUE(response.has_value());
  EXPECT_TRUE(response->hits.empty());
  // The counter has run since SetUp, so this covers all five searches above.
  EXPECT_EQ(index_->calls, 0);
}

TEST_F(FileSearchSourceTest, IndexFailuresAndBadConfigurationsAreInternalErrors) {
  // The installed flag keeps its default of true, so the failed query must surface as an error.
  auto missing = std::make_shared<CountingIndex>(nullptr);
  auto response = search({{"query", "budget"}}, 0, 10, missing);
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().kind, search::QuerySourceError::Kind::kInternalError);
  EXPECT_EQ(response.error().to_string(),
            "an internal error occurred: 'the file index is not available'");

  // A desktop with no indexer installed: nothing is found, and no search counts as failed.
  auto absent = std::make_shared<CountingIndex>(nullptr, /*installed=*/false);
  response = search({{"query", "budget"}}, 0, 10, absent);
  ASSERT_TRUE(response.has_value()) << response.error().to_string();
  EXPECT_TRUE(response->hits.empty());

  auto store = stores_.open(kFileSystemConfigStore);
  // Written straight to the store, because store_file_search_config takes a list of paths and
  // could not produce a bare string. The next search uses the working index, so its error can only
  // come from the configuration.
  ASSERT_TRUE((*store)->set("search_paths", json::Value("/home")).has_value());
  response = search({{"query", "budget"}});
  ASSERT_FALSE(response.has_value());
  EXPECT_THAT(response.error().to_string(), HasSubstr("Expected 'search_paths' to be an array"));
}

TEST(FileIcon, NamesFollowTheFoldersAndExtensions) {
  vimo::testing::TempDir dir;
  // A real folder with an image's extension, since the folder test asks the disk. The paths under
  // /x are meant not to exist, so that their names alone decide; if /x did exist, "/x/.." would
  // count as a folder.
  std::filesystem::create_directories(dir.path() / "photos.jpg");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/x/photo.JPG", "font_file_image"},
      {"/x/photo.jpeg", "font_file_image"},
      {"/x/.bashrc", "font_file_unknown"},
      {"/x/archive.tar.xz", "font_file_unknown"},
      {"/x/archive.tar.gz", "font_file_zip"},
      {"/x/README", "font_file_unknown"},
      {"/x/..", "font_file_unknown"},
      {"/x/main.CPP", "font_file_csource"},
      {(dir.path() / "photos.jpg").string(), "font_file_folder"},
  };
  for (const auto& [path, icon] : cases) EXPECT_EQ(file_icon_name(path), icon) << path;
}

}  // namespace
}  // namespace vimo::extension::file_search
