// The server and token store: loading with its fallbacks and error texts, persisting, and
// tokens kept only in the credential store.
#include "src/server/server_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/json/reader.h"
#include "lib/json/writer.h"
#include "src/settings/memory_kv_store.h"
#include "src/settings/search_settings.h"

namespace vimo::server {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Copies the built-in server so that the fields a reader needs are filled, then makes it an
// ordinary one: "a" gives id a and name "Server a". The name is built from s.id because the
// parameter has already been moved from.
Server test_server(std::string id) {
  Server s = default_server();
  s.id = std::move(id);
  s.builtin = false;
  s.name = "Server " + s.id;
  return s;
}

// The store keeps references to both backing stores, so it is declared last: it is built after
// them and destroyed before them. Tests make a second ServerStore over the same two objects to
// play the next start of the program.
class ServerStoreTest : public ::testing::Test {
 protected:
  std::shared_ptr<settings::KvStore> settings_store() {
    return stores_.open(settings::kSettingsStore).value();
  }
  // A failed assertion here returns from this helper, not from the calling test, which then
  // carries on with the key unset.
  void set(std::string_view key, std::string_view json_text) {
    ASSERT_TRUE(settings_store()->set(key, json::parse(json_text).value()).has_value());
  }

  settings::MemoryKvStores stores_;
  os::MemoryCredentialStore credentials_;
  ServerStore store_{stores_, credentials_};
};

TEST_F(ServerStoreTest, UnusableStoredListsFallBackToTheDefaultServer) {
  std::string valid = server_to_json_text(test_server("a"));
  std::string no_name = valid;
  // The search finds the first "name", which is the server's own because it is written ahead of
  // the provider's. The 6 covers the four letters and both quotes. The renamed member is then
  // ignored as unknown, so the error is about the missing `name`.
  no_name.replace(no_name.find(R"("name")"), 6, R"("nome")");
  struct Case {
    std::optional<std::string> stored;  // nothing: key absent
    std::string load_error;
  };
  const Case cases[] = {
      {std::nullopt, "Failed to read servers from store: No servers found"},
      {"[]", "Failed to deserialize any servers from the store."},
      {"5",
       "vimo servers should be stored in an array under store [vimo_tauri_store] key "
       "[vimo_servers], but it is not"},
      {R"({"a":1})", "but it is not"},
      {"[" + no_name + "]",
       "to [struct Server], error [missing field `name`], "
       "store [vimo_tauri_store] key [vimo_servers] is "
       "possibly corrupted!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored.value_or("<absent>"));
    // New stores for each case, as the default server put in by one case would otherwise still be
    // in the map for the next.
    settings::MemoryKvStores stores;
    os::MemoryCredentialStore credentials;
    ServerStore store(stores, credentials);
    if (c.stored) {
      ASSERT_TRUE(stores.open(settings::kSettingsStore)
                      .value()
                      ->set(kServersKey, json::parse(*c.stored).value())
                      .has_value());
    }
    auto load = store.load_servers();
    ASSERT_FALSE(load.has_value());
    EXPECT_THAT(load.error(), HasSubstr(c.load_error));
    EXPECT_TRUE(store.get_all_servers().empty());  // nothing half-loaded

    auto loaded = store.load_or_insert_default_server();
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0], default_server());
    EXPECT_EQ(store.get_all_servers(), loaded);
    // Nothing written until the next persist.
    if (!c.stored) {
      // The other cases stored the key themselves, so its presence would prove nothing there.
      EXPECT_FALSE(stores.open(settings::kSettingsStore).value()->has(kServersKey));
    }
  }
}

TEST_F(ServerStoreTest, UnreadableStoredServersAreSkippedAndWrittenBackAsTheyWere) {
  std::string no_name = server_to_json_text(test_server("broken"));
  no_name.replace(no_name.find(R"("name")"), 6, R"("nome")");
  struct Case {
    std::string stored;
    std::vector<std::string> loaded_ids;  // after the load (the default when none)
  };
  const Case cases[] = {
      {"[" + server_to_json_text(test_server("a")) + "," + no_name + "," +
           server_to_json_text(test_server("b")) + "]",
       {"a", "b"}},
      {"[" + no_name + ",7]", {std::string(kDefaultServerId)}},
      {R"({"not":"a list"})", {std::string(kDefaultServerId)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    settings::MemoryKvStores stores;
    os::MemoryCredentialStore credentials;
    auto kv = stores.open(settings::kSettingsStore).value();
    json::Value stored = json::parse(c.stored).value();
    ASSERT_TRUE(kv->set(kServersKey, stored).has_value());

    ServerStore store(stores, credentials);
    store.load_or_insert_default_server();
    std::vector<std::string> ids;
    for (const Server& s : store.get_all_servers()) ids.push_back(s.id);
    EXPECT_THAT(ids, ::testing::UnorderedElementsAreArray(c.loaded_ids));

    // A change is written with every record the load could not read, unchanged.
    store.save_server(test_server("new"));
    ASSERT_TRUE(store.persist_servers().has_value());
    const json::Array written = kv->get(kServersKey)->as_array();
    std::vector<std::string> raw;
    for (const json::Value& e : written) raw.push_back(json::to_compact(e));
    json::Array unreadable;
    // Works out the expected leftovers with the record reader: the elements it rejects, or the
    // whole value, counted as one element, when that is not an array.
    if (stored.is_array()) {
      for (const json::Value& e : stored.as_array())
        if (!server_from_json_value(e)) unreadable.push_back(e);
    } else {
      unreadable.push_back(stored);
    }
    for (const json::Value& e : unreadable) EXPECT_THAT(raw, ::testing::Contains(json::to_compact(e)));
    // Loaded records, the new one and the leftovers: 2 + 1 + 1 = 4 for the first case, 1 + 1 + 2 =
    // 4 for the second, 1 + 1 + 1 = 3 for the third. A leftover dropped or written twice would
    // change the sum.
    EXPECT_EQ(written.size(), c.loaded_ids.size() + 1 + unreadable.size());

    // The next start reads the same records and still keeps the unreadable ones.
    ServerStore again(stores, credentials);
    again.load_or_insert_default_server();
    EXPECT_TRUE(again.get_server_by_id("new"));
    ASSERT_TRUE(again.persist_servers().has_value());
    // Equal size after a second round shows that leftovers read back from the list are not
    // appended on top of themselves.
    EXPECT_EQ(kv->get(kServersKey)->as_array().size(), written.size());
  }
}

TEST_F(ServerStoreTest, LoadsStoredServersAsTheyAre) {
  Server a = test_server("a");
  Server a2 = test_server("a");
  a2.name = "later";
  set(kServersKey, "[" + server_to_json_text(a) + "," + server_to_json_text(test_server("b")) +
                       "," + server_to_json_text(a2) + "]");
  auto loaded = store_.load_or_insert_default_server();
  // The result holds the three records read, while the map has one entry per id, so the second "a"
  // replaces the first.
  EXPECT_EQ(loaded.size(), 3u);
  EXPECT_EQ(store_.get_all_servers().size(), 2u);  // no default added
  EXPECT_EQ(store_.get_server_by_id("a")->name, "later");
  EXPECT_FALSE(store_.get_server_by_id(kDefaultServerId));
}

TEST_F(ServerStoreTest, PersistedServersLoadBack) {
  store_.save_server(test_server("a"));
  Server b = test_server("b");
  b.stats = json::parse(R"({"n":1.50})")->as_object();
  store_.save_server(b);
  ASSERT_TRUE(store_.persist_servers().has_value());
  ServerStore again(stores_, credentials_);
  auto loaded = again.load_servers();
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  EXPECT_EQ(again.get_server_by_id("b"), b);
  EXPECT_EQ(again.get_all_servers().size(), 2u);
  EXPECT_EQ(store_.remove_server_by_id("a")->id, "a");
  EXPECT_FALSE(store_.remove_server_by_id("a"));
}

TEST_F(ServerStoreTest, TokensLiveOnlyInTheCredentialStore) {
  store_.save_access_token({"a", "secret-a", 3600});
  store_.save_access_token({"b", "secret-b", 7});
  ASSERT_TRUE(store_.persist_servers_token().has_value());
  // Nothing of the tokens in the settings store.
  std::string settings = json::to_compact(json::Value(settings_store()->entries()));
  // Dumps the whole settings store, so a token under an unexpected key would show too. Both token
  // values contain "secret", and the two ids do not.
  EXPECT_THAT(settings, Not(HasSubstr("secret")));
  auto held = credentials_.read(kTokensSecretName).value();
  ASSERT_TRUE(held.has_value());
  EXPECT_THAT(*held, HasSubstr("secret-a"));

  ServerStore again(stores_, credentials_);
  ASSERT_TRUE(again.load_servers_token().has_value());
  EXPECT_EQ(again.get_server_token("a"), (ServerAccessToken{"a", "secret-a", 3600}));
  EXPECT_EQ(again.get_server_token("b")->expired_at, 7u);

  // Signing out of the last server leaves an empty set, which loads as none.
  EXPECT_TRUE(store_.remove_server_token("a"));
  EXPECT_TRUE(store_.remove_server_token("b"));
  EXPECT_FALSE(store_.remove_server_token("b"));
  // Persisting replaces the stored set even when the map is empty; skipping that write would bring
  // both tokens back at the next start.
  ASSERT_TRUE(store_.persist_servers_token().has_value());
  ServerStore third(stores_, credentials_);
  auto load = third.load_servers_token();
  ASSERT_FALSE(load.has_value());
  // A stored but empty set gives this error, whereas a store with nothing in it gives the one in
  // the next test.
  EXPECT_EQ(load.error(), "Failed to deserialize any servers from the store.");
}

TEST_F(ServerStoreTest, NoStoredTokensIsAnError) {
  auto load = store_.load_servers_token();
  ASSERT_FALSE(load.has_value());
  EXPECT_EQ(load.error(), "Failed to read servers from store: No servers found");
}

// The older key holds a token without an id and one for b; the credential store holds another b.
// Merged, that is two entries: "" from the older list and b from the credential store.
TEST_F(ServerStoreTest, OlderPlainTokensMoveIntoTheCredentialStore) {
  set(kServerTokensKey,
      R"([{"access_token":"legacy","expired_at":1},{"id":"b","access_token":"old-b","expired_at":2}])");
  ASSERT_TRUE(
      credentials_
          .write(kTokensSecretName, "", R"([{"id":"b","access_token":"new-b","expired_at":3}])")
          .has_value());
  ASSERT_TRUE(store_.load_servers_token().has_value());
  EXPECT_EQ(store_.get_server_token("")->access_token, "legacy");  // missing id: ""
  EXPECT_EQ(store_.get_server_token("b")->access_token, "new-b");  // the credential store wins
  // Moved at once: the plain copy is gone.
  EXPECT_FALSE(settings_store()->has(kServerTokensKey));
  // The moved set is the merged one, so the token that was in the older key alone is now here.
  EXPECT_THAT(credentials_.read(kTokensSecretName).value().value(), HasSubstr("legacy"));
}

TEST_F(ServerStoreTest, WithoutASecretServiceTokensFailClearlyAndServersStillWork) {
  credentials_.set_failing(true);
  store_.save_access_token({"a", "secret-a", 1});
  auto persisted = store_.persist_servers_token();
  ASSERT_FALSE(persisted.has_value());
  EXPECT_EQ(persisted.error(), "the Secret Service is not available");
  EXPECT_FALSE(settings_store()->has(kServerTokensKey));  // no plain-text fallback
  // With no older tokens to fall back on, the credential store's own error comes out instead of
  // "No servers found", so an unreachable store is not mistaken for an empty one.
  auto load = store_.load_servers_token();
  ASSERT_FALSE(load.has_value());
  EXPECT_EQ(load.error(), "the Secret Service is not available");

  // Older plain tokens still load, and stay where they are until they can move.
  set(kServerTokensKey, R"([{"id":"x","access_token":"t","expired_at":1}])");
  // One readable source is enough for success: the older key yields a token, although the
  // credential store still fails.
  ASSERT_TRUE(store_.load_servers_token().has_value());
  EXPECT_TRUE(settings_store()->has(kServerTokensKey));

  store_.save_server(test_server("a"));
  EXPECT_TRUE(store_.persist_servers().has_value());
}

TEST_F(ServerStoreTest, DamagedTokenRecordsNameNoSecret) {
  set(kServerTokensKey, R"([{"id":"a","access_token":"top-secret"}])");
  // The record has its token but lacks expired_at. The error may name the field and the type but
  // not the value, because the start-up code writes this text to the log.
  auto load = store_.load_servers_token();
  ASSERT_FALSE(load.has_value());
  EXPECT_THAT(load.error(), HasSubstr("missing field `expired_at`"));
  EXPECT_THAT(load.error(), HasSubstr("to [struct ServerAccessToken]"));
  EXPECT_THAT(load.error(), Not(HasSubstr("top-secret")));
  EXPECT_FALSE(store_.get_server_token("a"));

  set(kServerTokensKey, R"({"a":1})");
  EXPECT_THAT(store_.load_servers_token().error(),
              HasSubstr("vimo server tokens should be stored in an array under store"));
}

}  // namespace
}  // namespace vimo::server
