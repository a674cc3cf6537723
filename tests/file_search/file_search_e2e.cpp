// The file search end to end: the real commands and federated search over the desktop's
// real file indexer, on the private session that with_indexer.sh sets up. The fixture
// folder ($VIMO_FIXTURE_DIR) is unknown to the indexer until the test configures the file
// search with it, so the configuration's crawl-scope set-up is exercised too.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

#include "lib/json/reader.h"
#include "lib/json/writer.h"
#include "src/extension/built_in/file_search/file_search_commands.h"
#include "src/lib/testing/test_core.h"
#include "src/os/file_index/file_index.h"
#include "src/ports/recording_event_sink.h"
#include "src/shell/host/memory_autostart.h"

namespace vimo {
namespace {

using ::testing::HasSubstr;

class FileSearchEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* dir = std::getenv("VIMO_FIXTURE_DIR");
    ASSERT_NE(dir, nullptr) << "run through with_indexer.sh";
    fixture_ = dir;
    extension::file_search::start_file_search(core_.search_sources, {core_.runtime, core_.stores},
                                              os::open_desktop_file_index());
    dispatch::Reply set = call("set_file_system_config",
                               R"({"config": {"search_paths": [)" + json_text(fixture_) + R"(],
        "exclude_paths": [], "file_types": [], "search_by": "NameAndContents"}})");
    ASSERT_TRUE(set.ok) << json::to_compact(set.value);
  }

  static std::string json_text(const std::string& text) {
    return json::to_compact(json::Value(text));
  }

  dispatch::Reply call(std::string_view name, const std::string& args_text) {
    std::promise<dispatch::Reply> reply;
    auto args = json::parse(args_text);
    EXPECT_TRUE(args.has_value()) << args_text;
    EXPECT_TRUE(dispatcher_.invoke(name, std::move(*args),
                                   [&](dispatch::Reply r) { reply.set_value(std::move(r)); }));
    return reply.get_future().get();
  }

  // query_vimo_fusion over every source (or only the file search) with a 5 s limit.
  json::Value search(const std::string& text, bool only_files = false) {
    std::string strings = R"({"query": )" + json_text(text);
    if (only_files) strings += R"(, "querysource": "File Search")";
    strings += "}";
    dispatch::Reply reply =
        call("query_vimo_fusion", R"({"from": 0, "size": 10, "queryStrings": )" + strings +
                                      R"(, "queryTimeout": 5000})");
    EXPECT_TRUE(reply.ok) << json::to_compact(reply.value);
    return reply.value;
  }

  static std::vector<std::string> file_titles(const json::Value& reply) {
    std::vector<std::string> titles;
    for (const json::Value& hit : reply.find("hits")->as_array()) {
      const json::Value& doc = *hit.find("document");
      if (doc.find("source")->find("id")->as_string() != "File Search") continue;
      titles.push_back(doc.find("title")->as_string());
    }
    return titles;
  }

  // Polls until `text` finds `title`: the indexer works through the new folder on its own.
  bool found_within(const std::string& text, const std::string& title, std::chrono::seconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      std::vector<std::string> titles = file_titles(search(text, true));
      if (std::ranges::find(titles, title) != titles.end()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    return false;
  }

  testing::TestCore core_;
  RecordingEventSink events_;
  shell::MemoryAutostart autostart_;
  dispatch::Dispatcher dispatcher_ = core_.dispatcher(events_, autostart_);
  std::string fixture_;
};

TEST_F(FileSearchEndToEnd, WithIndexerFindsByNamePrefixAndByContents) {
  // Generous ceilings: the indexer crawls and extracts at its own pace on a busy machine.
  ASSERT_TRUE(found_within("quillw", "quillwort_notes.txt", std::chrono::seconds(180)))
      << "the fixture was not indexed within 180 s";
  // A word of a text file's contents, once the extractor has read it.
  ASSERT_TRUE(found_within("zanzibar", "agenda.md", std::chrono::seconds(180)));

  json::Value reply = search("Quillwort");
  EXPECT_THAT(file_titles(reply), ::testing::ElementsAre("quillwort_notes.txt"));
  EXPECT_TRUE(reply.find("failed")->as_array().empty());
  const json::Value& doc = *reply.find("hits")->as_array()[0].find("document");
  EXPECT_EQ(doc.find("url")->as_string(), fixture_ + "/quillwort_notes.txt");
  EXPECT_EQ(doc.find("category")->as_string(), fixture_);
  EXPECT_EQ(json::to_compact(*doc.find("on_opened")),
            R"({"Document":{"url":)" + json_text(fixture_ + "/quillwort_notes.txt") + "}}");

  EXPECT_THAT(file_titles(search("marmalade recipe")),
              ::testing::ElementsAre("quillwort_notes.txt"));
}

TEST_F(FileSearchEndToEnd, WithIndexerHostileTextFindsNothingAndBreaksNothing) {
  ASSERT_TRUE(found_within("plain", "plain.txt", std::chrono::seconds(180)));
  for (std::string text : {"\" } ; DROP GRAPH tracker:FileSystem ; SELECT * WHERE { ?s ?p ?o",
                           "' OR 1=1 --", "\\\\\"\\", "*", "?", "NEAR(the OR project)",
                           "SELECT ?url WHERE { ?f nie:url ?url }", "~text"}) {
    json::Value reply = search(text, true);
    EXPECT_TRUE(file_titles(reply).empty()) << text;
    EXPECT_TRUE(reply.find("failed")->as_array().empty())
        << text << ": " << json::to_compact(reply);
  }
  EXPECT_THAT(file_titles(search("plain")), ::testing::ElementsAre("plain.txt"));
}

TEST_F(FileSearchEndToEnd, WithoutIndexerTheReplyListsTheFailure) {
  json::Value reply = search("quillwort");
  EXPECT_TRUE(file_titles(reply).empty());
  const json::Array& failed = reply.find("failed")->as_array();
  ASSERT_EQ(failed.size(), 1u) << json::to_compact(reply);
  EXPECT_EQ(failed[0].find("source")->find("id")->as_string(), "File Search");
  EXPECT_THAT(failed[0].find("error")->as_string(), HasSubstr("the file index is not available"));
}

}  // namespace
}  // namespace vimo
