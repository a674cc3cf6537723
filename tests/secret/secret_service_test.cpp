// The credential store against a real Secret Service (a private session bus with its own
// keyring, started by with_keyring.sh), and without one.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "src/os/secret/secret_service_store.h"
#include "src/server/server_store.h"
#include "src/settings/memory_kv_store.h"

namespace vimo {
namespace {

using ::testing::HasSubstr;
using ::testing::Optional;

TEST(SecretService, StoresReadsReplacesAndRemovesSecrets) {
  os::SecretServiceStore store("vimo-test");
  // The result has two layers: the outer one fails when the keyring cannot be asked, the inner one
  // is empty when no such entry exists. A missing entry is therefore a success holding nothing.
  auto nothing = store.read("entry");
  ASSERT_TRUE(nothing.has_value()) << nothing.error().to_string();
  EXPECT_FALSE(nothing->has_value());

  ASSERT_TRUE(store.write("entry", "Test entry", "first").has_value());
  EXPECT_THAT(store.read("entry").value(), Optional(std::string("first")));
  // Writing under a name already in use replaces its secret. The three escaped bytes are one UTF-8
  // character, the euro sign, so text beyond ASCII must come back byte for byte.
  ASSERT_TRUE(store.write("entry", "Test entry", "second \xE2\x82\xAC").has_value());
  EXPECT_THAT(store.read("entry").value(), Optional(std::string("second \xE2\x82\xAC")));

  // Entries of another program or another name are apart.
  os::SecretServiceStore other("vimo-other");
  EXPECT_FALSE(other.read("entry").value().has_value());
  EXPECT_FALSE(store.read("entry2").value().has_value());

  // Removal also leaves the keyring as the first read expects it, so the test can run again on the
  // same keyring.
  ASSERT_TRUE(store.remove("entry").has_value());
  EXPECT_FALSE(store.read("entry").value().has_value());
  EXPECT_TRUE(store.remove("entry").has_value());  // removing nothing is fine
}

TEST(SecretService, ServerTokensRoundTripThroughTheKeyring) {
  settings::MemoryKvStores stores;
  os::SecretServiceStore credentials("vimo-test-tokens");
  server::ServerStore store(stores, credentials);
  store.save_access_token({"a", "token-a", 3600});
  store.save_access_token({"b", "token-b", 1});
  ASSERT_TRUE(store.persist_servers_token().has_value());

  // A second store over the same backing stores has none of the first one's memory, so the tokens
  // it returns must come from what was persisted.
  server::ServerStore again(stores, credentials);
  auto loaded = again.load_servers_token();
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  EXPECT_EQ(again.get_server_token("a"), (server::ServerAccessToken{"a", "token-a", 3600}));
  EXPECT_EQ(again.get_server_token("b")->access_token, "token-b");
}

// Run with a session bus address that leads nowhere.
TEST(NoSecretService, StoringATokenIsAClearError) {
  os::SecretServiceStore credentials("vimo-test");
  // The secret is a distinctive text so that the check below can tell whether the error message
  // repeats it.
  auto written = credentials.write("entry", "x", "secret-value");
  ASSERT_FALSE(written.has_value());
  EXPECT_THAT(written.error().to_string(), HasSubstr("cannot store a secret in the Secret Service"));
  EXPECT_THAT(written.error().to_string(), ::testing::Not(HasSubstr("secret-value")));

  settings::MemoryKvStores stores;
  server::ServerStore store(stores, credentials);
  store.save_access_token({"a", "token-a", 1});
  auto persisted = store.persist_servers_token();
  ASSERT_FALSE(persisted.has_value());
  EXPECT_THAT(persisted.error(), HasSubstr("Secret Service"));
  // When the keyring refuses the tokens, they must not end up in the ordinary settings store
  // instead.
  EXPECT_FALSE(stores.open("vimo_tauri_store").value()->has("vimo_server_tokens"));
  EXPECT_TRUE(store.persist_servers().has_value());  // the rest still works
}

}  // namespace
}  // namespace vimo
