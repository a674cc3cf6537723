/*
 * Reads and writes two settings through a key-value store and turns store failures into error
 * texts. Each public read or setter opens the store first and gives up if that fails. A read of a
 * missing key writes the default and returns it whether or not that write worked, while a setter
 * passes a failed write back to its caller. The certificate setter also notifies the HTTP client,
 * as its last step.
 */
#include "src/settings/search_settings.h"

#include <fmt/format.h>

#include <cmath>

#include "src/util/logging/log.h"

VIMO_LOG_TARGET("vimo_lib::settings");

namespace vimo::settings {
namespace {

std::string failed_save_text(std::string_view key, const KvStoreError& error) {
  return fmt::format("failed to save setting [{}], error [{}]", key, error.to_string());
}

// For the defaults written by a first read: the value read is right either way, and the
// next read tries again.
void log_failed_save(std::string_view key, const KvResult<void>& saved) {
  if (!saved) LOG_ERROR("{}", failed_save_text(key, saved.error()));
}

// For a value the user set: the store kept the old value, so the change is refused.
SettingResult<void> refuse_failed_save(std::string_view key, KvResult<void> saved) {
  if (saved) return {};
  std::string text = failed_save_text(key, saved.error());
  LOG_ERROR("{}", text);
  return std::unexpected(std::move(text));
}

std::string non_finite_weight_text() {
  return fmt::format("setting [{}] should be a f64", kLocalQuerySourceWeightKey);
}

}  // namespace

SettingResult<std::shared_ptr<KvStore>> open_settings_store(KvStores& stores) {
  KvResult<std::shared_ptr<KvStore>> store = stores.open(kSettingsStore);
  if (!store) {
    return std::unexpected(fmt::format("store [{}] not found/loaded, error [{}]", kSettingsStore,
                                       store.error().to_string()));
  }
  // The two result types differ in their error type, so the pointer is moved out of one and
  // wrapped in the other.
  return std::move(*store);
}

KvResult<void> store_allow_self_signature(KvStore& store, bool value) {
  return store.set(kAllowSelfSignatureKey, json::Value(value));
}

KvResult<void> store_local_query_source_weight(KvStore& store, double value) {
  // json::Value writes a non-finite double as null.
  return store.set(kLocalQuerySourceWeightKey, json::Value(value));
}

SettingResult<bool> allow_self_signature(KvStores& stores) {
  auto store = open_settings_store(stores);
  if (!store) return std::unexpected(std::move(store.error()));
  std::optional<json::Value> value = (*store)->get(kAllowSelfSignatureKey);
  if (!value) {
    log_failed_save(kAllowSelfSignatureKey, store_allow_self_signature(**store, false));
    return false;
  }
  // The pointer is tested, not the boolean: a stored false gives a non-null pointer and is
  // returned as a value, while null means another type.
  if (const bool* b = value->if_bool()) return *b;
  return std::unexpected(fmt::format("{} should be stored in a boolean", kAllowSelfSignatureKey));
}

SettingResult<double> read_local_query_source_weight(KvStores& stores) {
  auto store = open_settings_store(stores);
  if (!store) return std::unexpected(std::move(store.error()));
  std::optional<json::Value> value = (*store)->get(kLocalQuerySourceWeightKey);
  if (!value) {
    log_failed_save(kLocalQuerySourceWeightKey, store_local_query_source_weight(**store, 1.0));
    return 1.0;
  }
  const json::Number* number = value->if_number();
  // A stored null also ends here, since it is not a number.
  if (number == nullptr) {
    return std::unexpected(
        fmt::format("{} should be stored as a number", kLocalQuerySourceWeightKey));
  }
  double weight = number->as_f64();
  if (!std::isfinite(weight)) return std::unexpected(non_finite_weight_text());
  return weight;
}

SettingResult<void> set_allow_self_signature(KvStores& stores, HttpClientHook& hook, bool value) {
  auto store = open_settings_store(stores);
  if (!store) return std::unexpected(std::move(store.error()));
  std::optional<json::Value> current = (*store)->get(kAllowSelfSignatureKey);
  // Null both for a missing key and for a value of the wrong type; the two are told apart by
  // `current`.
  const bool* stored = current ? current->if_bool() : nullptr;
  // Either case counts as false. With a stored 1 and `value` false, the key is rewritten as false
  // but the hook stays silent; with `value` true it is written and the hook is told.
  bool current_value = stored ? *stored : false;
  // A missing key is written now (as the first read would have done); a value of the
  // wrong type is repaired by the write.
  if (current && stored != nullptr && current_value == value) return {};
  SettingResult<void> saved =
      refuse_failed_save(kAllowSelfSignatureKey, store_allow_self_signature(**store, value));
  // The save comes first, so the client is never switched to a value the store refused.
  if (saved && current_value != value) hook.allow_self_signature_changed(value);
  return saved;
}

SettingResult<void> set_local_query_source_weight(KvStores& stores, double value) {
  // Checked before the store is opened: written as null, such a weight would make every later read
  // fail until a new weight is set.
  if (!std::isfinite(value)) return std::unexpected(non_finite_weight_text());
  auto store = open_settings_store(stores);
  if (!store) return std::unexpected(std::move(store.error()));
  return refuse_failed_save(kLocalQuerySourceWeightKey,
                            store_local_query_source_weight(**store, value));
}

}  // namespace vimo::settings
