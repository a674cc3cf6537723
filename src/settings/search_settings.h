// The two settings that shape searching and every server connection, kept in the store
// "vimo_tauri_store":
//   settings_allow_self_signature  boolean, default false: the shared HTTP client accepts
//                                  server certificates it cannot verify;
//   local_query_source_weight      number, default 1.0: the factor the federated search
//                                  applies to the scores of the built-in ("local") sources.
// Each key is created with its default by its first read.
//
// A store that cannot be opened, or a key holding a value of the wrong type, is reported as
// an error text (for the command that asked); nothing here stops the program. The functions
// may be called from any thread; the store serialises its own accesses.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "src/settings/kv_store.h"

namespace vimo::settings {

inline constexpr std::string_view kSettingsStore = "vimo_tauri_store";
inline constexpr std::string_view kAllowSelfSignatureKey = "settings_allow_self_signature";
inline constexpr std::string_view kLocalQuerySourceWeightKey = "local_query_source_weight";

template <class T>
using SettingResult = std::expected<T, std::string>;

// Where the shared HTTP client learns that the certificate setting changed; the client
// replaces itself (under its own write lock) with one built for the new value. Called on
// the thread of the command that changed the setting.
class HttpClientHook {
 public:
  virtual ~HttpClientHook() = default;
  virtual void allow_self_signature_changed(bool allow) = 0;
};

// For programs and tests without a shared HTTP client: ignores the change.
class NoHttpClient : public HttpClientHook {
 public:
  void allow_self_signature_changed(bool) override {}
};

// The settings store, or "store [vimo_tauri_store] not found/loaded, error [...]".
SettingResult<std::shared_ptr<KvStore>> open_settings_store(KvStores& stores);

// `settings_allow_self_signature`, first writing false when the key is missing.
SettingResult<bool> allow_self_signature(KvStores& stores);
KvResult<void> store_allow_self_signature(KvStore& store, bool value);

// `local_query_source_weight`, first writing 1.0 when the key is missing. A stored null
// (how a non-finite weight would be written) or a non-number is an error.
SettingResult<double> read_local_query_source_weight(KvStores& stores);
KvResult<void> store_local_query_source_weight(KvStore& store, double value);

// Stores `value` and tells `hook`, but only when it differs from the stored value (a
// missing key counts as its default, false). A failed save is returned as
// "failed to save setting [settings_allow_self_signature], error [...]": the old value
// stays, in memory as on disk, and `hook` is not told.
SettingResult<void> set_allow_self_signature(KvStores& stores, HttpClientHook& hook, bool value);

// Stores the weight. A failed save is returned as "failed to save setting
// [local_query_source_weight], error [...]" and the old weight stays. A weight that is not a
// finite number is refused with "setting [local_query_source_weight] should be a f64".
SettingResult<void> set_local_query_source_weight(KvStores& stores, double value);

}  // namespace vimo::settings
