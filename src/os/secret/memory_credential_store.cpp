/*
 * Keeps the secrets in a map guarded by one mutex, which every call holds from start to end. The
 * failure flag is read under the same lock before the map is touched, so a failing call changes
 * nothing and entries reappear once the flag is cleared.
 */
#include "src/os/secret/credential_store.h"

namespace vimo::os {
namespace {
const CredentialError kUnavailable{"the Secret Service is not available"};
}

CredentialResult<std::optional<std::string>> MemoryCredentialStore::read(std::string_view name) {
  std::lock_guard lock(mu_);
  if (fail_) return std::unexpected(kUnavailable);
  auto it = entries_.find(name);
  // A missing entry is a success holding an empty optional, distinct from an error.
  if (it == entries_.end()) return std::optional<std::string>();
  return std::optional<std::string>(it->second);
}

CredentialResult<void> MemoryCredentialStore::write(std::string_view name, std::string_view,
                                                    std::string_view secret) {
  std::lock_guard lock(mu_);
  if (fail_) return std::unexpected(kUnavailable);
  // Replaces an existing secret; the label is not kept.
  entries_.insert_or_assign(std::string(name), std::string(secret));
  return {};
}

CredentialResult<void> MemoryCredentialStore::remove(std::string_view name) {
  std::lock_guard lock(mu_);
  if (fail_) return std::unexpected(kUnavailable);
  if (auto it = entries_.find(name); it != entries_.end()) entries_.erase(it);
  return {};
}

void MemoryCredentialStore::set_failing(bool fail) {
  std::lock_guard lock(mu_);
  fail_ = fail;
}

}  // namespace vimo::os
