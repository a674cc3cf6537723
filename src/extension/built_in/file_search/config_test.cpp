/*
 * Checks that the stored configuration is defaulted, refused and replaced key by key. The first
 * tests call the loader directly on fresh in-memory stores; the later ones send the same work
 * through a dispatcher, as JSON text in and a reply out. In both, expectations look at the raw
 * keys as well as at the returned value, so a load that answers correctly but writes the wrong
 * thing still fails. The default folders come from HOME, so it is set before the load that needs
 * them.
 */
#include "src/extension/built_in/file_search/config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

#include "lib/json/reader.h"
#include "lib/json/writer.h"
#include "src/dispatch/dispatcher.h"
#include "src/extension/built_in/file_search/file_search_commands.h"
#include "src/runtime/runtime.h"
#include "src/settings/memory_kv_store.h"
#include "tests/support/scoped_env.h"

namespace vimo::extension::file_search {
namespace {

using ::testing::HasSubstr;

// The crawl-scope set-up writes the indexer's settings in memory here.
const bool kMemorySettings = [] { return ::setenv("GSETTINGS_BACKEND", "memory", 1) == 0; }();

// Opens the store under the same name constant as the header declares, so that the tests see the
// keys the loader works on. EXPECT rather than ASSERT, because a gtest ASSERT can only stand in a
// function that returns void.
std::shared_ptr<settings::KvStore> store_of(settings::KvStores& stores) {
  auto store = stores.open(kFileSystemConfigStore);
  EXPECT_TRUE(store.has_value());
  return *store;
}

// The text for an absent key cannot be taken for a stored string: to_compact puts strings in
// quotes, so a stored "Name" reads back with its quotes.
std::string stored(settings::KvStores& stores, std::string_view key) {
  std::optional<json::Value> value = store_of(stores)->get(key);
  return value ? json::to_compact(*value) : "(missing)";
}

TEST(FileSearchConfig, MissingKeysAreWrittenWithTheirDefaults) {
  testing::ScopedEnv env;
  env.set("HOME", "/home/ann");
  settings::MemoryKvStores stores;
  const FileSearchConfig defaults{
      {"/home/ann/Documents", "/home/ann/Desktop", "/home/ann/Downloads"}, {}, {}, SearchBy::kName};
  auto config = load_file_search_config(stores);
  ASSERT_TRUE(config.has_value()) << config.error();
  EXPECT_EQ(*config, defaults);
  EXPECT_EQ(stored(stores, "search_paths"),
            R"(["/home/ann/Documents","/home/ann/Desktop","/home/ann/Downloads"])");
  EXPECT_EQ(stored(stores, "exclude_paths"), "[]");
  EXPECT_EQ(stored(stores, "file_types"), "[]");
  EXPECT_EQ(stored(stores, "search_by"), R"("Name")");
  // The second load finds all four keys present and must give the same value as the one that wrote
  // them.
  EXPECT_EQ(load_file_search_config(stores), config);

  // Only "search_by" stored: the rest defaulted around it.
  settings::MemoryKvStores partial;
  ASSERT_TRUE(store_of(partial)->set("search_by", json::Value("NameAndContents")).has_value());
  config = load_file_search_config(partial);
  ASSERT_TRUE(config.has_value()) << config.error();
  EXPECT_EQ(config->search_paths, defaults.search_paths);
  EXPECT_EQ(config->search_by, SearchBy::kNameAndContents);

  // A null value removes HOME. The store has to be new: the two above already hold search_paths,
  // so a load from them has no need of the default that HOME supplies.
  env.set("HOME", nullptr);
  settings::MemoryKvStores homeless;
  EXPECT_EQ(load_file_search_config(homeless).error(), "$HOME should be set");
}

// A store the user edited by hand: the value's fault is named, nothing is overwritten.
TEST(FileSearchConfig, MalformedStoredValuesAreErrorsAndStayAsTheyAre) {
  struct Case {
    std::string key;
    std::string value;
    std::string error;
  };
  // One case for each kind of fault: a string where a list belongs, a list with one element of the
  // wrong type, and a string that names no search mode.
  const std::vector<Case> cases = {
      {"search_paths", R"("/home")",
       R"(Expected 'search_paths' to be an array of strings in the file system config store, but got: "/home")"},
      {"file_types", R"(["txt", 3])",
       "Expected all elements of 'file_types' to be strings, but found: 3"},
      {"search_by", R"("Contents")",
       R"(Failed to deserialize 'search_by' from file system config store. Invalid JSON: "Contents", error: unknown variant `Contents`)"},
  };
  for (const Case& c : cases) {
    // A new store for each case, so that the fault of one cannot cause the error expected of the
    // next.
    settings::MemoryKvStores stores;
    ASSERT_TRUE(store_of(stores)->set(c.key, *json::parse(c.value)).has_value());
    auto config = load_file_search_config(stores);
    ASSERT_FALSE(config.has_value()) << c.key;
    EXPECT_THAT(config.error(), HasSubstr(c.error));
    // Both sides pass through to_compact, so spacing does not count: ["txt", 3] is compared as
    // ["txt",3].
    EXPECT_EQ(stored(stores, c.key), json::to_compact(*json::parse(c.value)));
  }
}

class FileSearchCommands : public ::testing::Test {
 protected:
  // Turns the dispatcher's callback into a plain return value. The callback may run on another
  // thread; it can hold the promise by reference because this function waits for the reply before
  // it returns.
  dispatch::Reply call(std::string_view name, std::string_view args_text) {
    std::promise<dispatch::Reply> reply;
    auto args = json::parse(args_text);
    EXPECT_TRUE(args.has_value()) << args_text;
    EXPECT_TRUE(dispatcher_.invoke(name, std::move(*args),
                                   [&](dispatch::Reply r) { reply.set_value(std::move(r)); }));
    return reply.get_future().get();
  }

  // Static, since it runs while dispatcher_ is still being initialised and may not rely on the
  // finished fixture.
  static dispatch::CommandTable table(FileSearchServices services) {
    dispatch::CommandTable t;
    register_file_search_commands(t, services);
    return t;
  }

  // The order of these members matters: the command table keeps references to the runtime and the
  // stores, so both are built before the dispatcher and destroyed after it.
  runtime::Runtime runtime_{2, 1};
  settings::MemoryKvStores stores_;
  dispatch::Dispatcher dispatcher_{runtime_, table({runtime_, stores_})};
};

TEST_F(FileSearchCommands, GetWritesDefaultsAndSetReplacesTheFourKeys) {
  // A successful set may go on to the crawl-scope set-up, so the test stops here unless the
  // in-memory settings backend was really selected.
  ASSERT_TRUE(kMemorySettings);
  testing::ScopedEnv env;
  env.set("HOME", "/home/ann");
  dispatch::Reply got = call("get_file_system_config", "{}");
  ASSERT_TRUE(got.ok) << json::to_compact(got.value);
  EXPECT_EQ(json::to_compact(got.value),
            R"({"search_paths":["/home/ann/Documents","/home/ann/Desktop","/home/ann/Downloads"],)"
            R"("exclude_paths":[],"file_types":[],"search_by":"Name"})");
  EXPECT_EQ(stored(stores_, "search_by"), R"("Name")");

  dispatch::Reply set = call("set_file_system_config", R"({"config": {
      "search_paths": ["/data"], "exclude_paths": ["/data/tmp"], "file_types": ["md"],
      "search_by": "NameAndContents", "colour": "blue"}})");
  ASSERT_TRUE(set.ok) << json::to_compact(set.value);
  // Null is the reply of both successful ends of the command, with an indexer installed and
  // without one.
  EXPECT_TRUE(set.value.is_null());
  EXPECT_EQ(json::to_compact(call("get_file_system_config", "{}").value),
            R"({"search_paths":["/data"],"exclude_paths":["/data/tmp"],"file_types":["md"],)"
            R"("search_by":"NameAndContents"})");
  EXPECT_EQ(stored(stores_, "colour"), "(missing)");
}

// The argument is refused while the command reads it, before set_config and its store call are
// reached. The cases are an unknown search mode, a missing file_types, a string in place of a
// list, and no config at all.
TEST_F(FileSearchCommands, SetWithABadConfigWritesNothing) {
  const std::vector<std::string> bad = {
      R"({"config": {"search_paths": ["/x"], "exclude_paths": [], "file_types": [],
                     "search_by": "Everything"}})",
      R"({"config": {"search_paths": ["/x"], "exclude_paths": [], "search_by": "Name"}})",
      R"({"config": {"search_paths": "/x", "exclude_paths": [], "file_types": [],
                     "search_by": "Name"}})",
      R"({})",
  };
  for (const std::string& args : bad) {
    dispatch::Reply reply = call("set_file_system_config", args);
    ASSERT_FALSE(reply.ok) << args;
    EXPECT_THAT(reply.value.as_string(),
                HasSubstr("invalid args `config` for command `set_file_system_config`"));
    EXPECT_EQ(stored(stores_, "search_paths"), "(missing)");
  }
}

}  // namespace
}  // namespace vimo::extension::file_search
