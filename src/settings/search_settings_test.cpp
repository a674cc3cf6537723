/*
 * Exercises the settings functions against an in-memory store, a file store in a temporary folder
 * and a store collection that cannot open anything. The tests write through the functions or
 * straight into the store, then read back by the other route to check both the result and what was
 * kept. A recording hook shows when the HTTP client would have been told of a change.
 */
#include "src/settings/search_settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "src/settings/file_kv_store.h"
#include "src/settings/memory_kv_store.h"
#include "tests/support/result_matchers.h"
#include "tests/support/temp_dir.h"

namespace vimo::settings {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::Optional;
using ::testing::StartsWith;
using vimo::testing::IsErrorThat;
using vimo::testing::IsOk;
using vimo::testing::IsOkAndHolds;
using vimo::testing::TempDir;

// Keeps each notified value in call order, so a test can check both how often the hook ran and
// with what.
class RecordingHook : public HttpClientHook {
 public:
  void allow_self_signature_changed(bool allow) override { calls.push_back(allow); }
  std::vector<bool> calls;
};

// Fails every open with a fixed reason, which reaches the error branch each settings function has
// before it touches a key.
class NoStores : public KvStores {
 public:
  KvResult<std::shared_ptr<KvStore>> open(std::string_view name) override {
    return std::unexpected(KvStoreError{std::string(name), "disk on fire"});
  }
};

// Dereferences without a check, so it is only for store collections whose open succeeds. Opening
// again must reach the same data, as the tests set through one handle and read through another.
std::shared_ptr<KvStore> settings_store(KvStores& stores) { return *stores.open(kSettingsStore); }

TEST(SearchSettings, FirstReadsWriteTheDefaults) {
  MemoryKvStores stores;
  EXPECT_THAT(read_local_query_source_weight(stores), IsOkAndHolds(1.0));
  // Looks in the store itself: the returned 1.0 alone would not show that the default was written.
  EXPECT_THAT(settings_store(stores)->get(kLocalQuerySourceWeightKey), Optional(json::Value(1.0)));
  EXPECT_THAT(allow_self_signature(stores), IsOkAndHolds(false));
  EXPECT_THAT(settings_store(stores)->get(kAllowSelfSignatureKey), Optional(json::Value(false)));
}

TEST(SearchSettings, WeightIsStoredAndReadBack) {
  MemoryKvStores stores;
  ASSERT_THAT(set_local_query_source_weight(stores, 0.5), IsOk());
  EXPECT_THAT(read_local_query_source_weight(stores), IsOkAndHolds(0.5));
  // Negative weights are accepted; only non-finite ones are refused.
  ASSERT_THAT(set_local_query_source_weight(stores, -2), IsOk());
  EXPECT_THAT(read_local_query_source_weight(stores), IsOkAndHolds(-2.0));
  // A non-finite weight is refused and the stored one stays.
  EXPECT_THAT(set_local_query_source_weight(stores, std::numeric_limits<double>::infinity()),
              IsErrorThat("setting [local_query_source_weight] should be a f64"));
  EXPECT_THAT(read_local_query_source_weight(stores), IsOkAndHolds(-2.0));
}

TEST(SearchSettings, WrongStoredTypesAreErrors) {
  MemoryKvStores stores;
  ASSERT_THAT(settings_store(stores)->set(kLocalQuerySourceWeightKey, "heavy"), IsOk());
  EXPECT_THAT(read_local_query_source_weight(stores),
              IsErrorThat("local_query_source_weight should be stored as a number"));
  // Null is what a non-finite weight would have become in the store, so reading it must fail and
  // not fall back to 1.0.
  ASSERT_THAT(settings_store(stores)->set(kLocalQuerySourceWeightKey, nullptr), IsOk());
  EXPECT_FALSE(read_local_query_source_weight(stores).has_value());
  // The number 1 is not taken as true.
  ASSERT_THAT(settings_store(stores)->set(kAllowSelfSignatureKey, 1), IsOk());
  EXPECT_THAT(allow_self_signature(stores),
              IsErrorThat("settings_allow_self_signature should be stored in a boolean"));
  // Setting a value repairs the key.
  RecordingHook hook;
  ASSERT_THAT(set_allow_self_signature(stores, hook, true), IsOk());
  EXPECT_THAT(allow_self_signature(stores), IsOkAndHolds(true));
  // The stored 1 counted as false, so setting true is a change and the hook hears of it once.
  EXPECT_THAT(hook.calls, ElementsAre(true));
}

TEST(SearchSettings, HttpClientHookRunsOnlyWhenTheValueChanges) {
  MemoryKvStores stores;
  RecordingHook hook;
  // Never read: the missing key counts as false.
  ASSERT_THAT(set_allow_self_signature(stores, hook, false), IsOk());
  // Setting the default still creates the key, although the hook has nothing to hear.
  EXPECT_THAT(settings_store(stores)->get(kAllowSelfSignatureKey), Optional(json::Value(false)));
  EXPECT_TRUE(hook.calls.empty());
  ASSERT_THAT(set_allow_self_signature(stores, hook, true), IsOk());
  ASSERT_THAT(set_allow_self_signature(stores, hook, true), IsOk());
  ASSERT_THAT(set_allow_self_signature(stores, hook, false), IsOk());
  // Four sets give two calls: false on a missing key and the repeated true change nothing, while
  // false to true and true to false do.
  EXPECT_THAT(hook.calls, ElementsAre(true, false));
  EXPECT_THAT(allow_self_signature(stores), IsOkAndHolds(false));
}

// Uses real files, because the failure has to come from the disk while the program still holds the
// earlier values.
TEST(SearchSettings, AFailedSaveIsReturnedAndTheOldValueStays) {
  TempDir dir;
  fs::path folder = dir / "rs.vimo.app";
  FileKvStores stores(folder);
  RecordingHook hook;
  // These two calls must come before the rename: their saves create the folder it moves, and they
  // leave 0.5 and the default false on disk.
  ASSERT_THAT(set_local_query_source_weight(stores, 0.5), IsOk());
  ASSERT_THAT(allow_self_signature(stores), IsOkAndHolds(false));
  // A file where the store's folder should be: every save fails.
  fs::rename(folder, dir / "away");
  std::ofstream(folder) << "not a folder";

  EXPECT_THAT(set_local_query_source_weight(stores, 2),
              IsErrorThat(StartsWith("failed to save setting [local_query_source_weight], error "
                                     "[cannot create a temporary file for ")));
  EXPECT_THAT(set_allow_self_signature(stores, hook, true),
              IsErrorThat(StartsWith("failed to save setting [settings_allow_self_signature], "
                                     "error [cannot create a temporary file for ")));
  // The refused change from false to true must not reach the HTTP client.
  EXPECT_TRUE(hook.calls.empty());
  // The folder is out of reach here, so 0.5 has to come from what `stores` holds in memory; a
  // failed save that had already replaced it would show as 2.
  EXPECT_THAT(read_local_query_source_weight(stores), IsOkAndHolds(0.5));
  EXPECT_THAT(allow_self_signature(stores), IsOkAndHolds(false));

  // What a restart reads agrees with what the running program holds.
  fs::remove(folder);
  fs::rename(dir / "away", folder);
  // A second collection has none of the first one's memory and must load the files put back above.
  FileKvStores restarted(folder);
  EXPECT_THAT(read_local_query_source_weight(restarted), IsOkAndHolds(0.5));
  EXPECT_THAT(allow_self_signature(restarted), IsOkAndHolds(false));
}

TEST(SearchSettings, StoreThatCannotOpenIsAnError) {
  NoStores stores;
  RecordingHook hook;
  // Joins the store name, added by the settings code, with the reason given by `NoStores`; all
  // four functions must return the same text.
  const std::string text = "store [vimo_tauri_store] not found/loaded, error [disk on fire]";
  EXPECT_THAT(read_local_query_source_weight(stores), IsErrorThat(text));
  EXPECT_THAT(allow_self_signature(stores), IsErrorThat(text));
  EXPECT_THAT(set_allow_self_signature(stores, hook, true), IsErrorThat(text));
  EXPECT_THAT(set_local_query_source_weight(stores, 2), IsErrorThat(text));
  EXPECT_TRUE(hook.calls.empty());
}

}  // namespace
}  // namespace vimo::settings
