// CredentialStore: the operating system's protected storage for secrets (access tokens),
// behind a small port so that the server registry never sees how secrets are kept.
//
// Secrets are named entries of text. The desktop's implementation is the Secret Service
// (secret_service_store.h); tests may use MemoryCredentialStore. There is no plain-file
// fallback: without a Secret Service every call fails with a clear error and nothing is
// written anywhere else.
//
// Calls block (a D-Bus round trip for the Secret Service): run them on the blocking pool,
// never on the main thread or a runtime worker. Every member may be called from any thread.
#pragma once

#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vimo::os {

struct CredentialError {
  std::string message;  // never holds a secret
  std::string to_string() const { return message; }
};

template <class T>
using CredentialResult = std::expected<T, CredentialError>;

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // The secret stored under `name`, or nothing when there is none.
  virtual CredentialResult<std::optional<std::string>> read(std::string_view name) = 0;
  // Stores `secret` under `name`, replacing what was there. `label` is what a keyring
  // manager shows for the entry.
  virtual CredentialResult<void> write(std::string_view name, std::string_view label,
                                       std::string_view secret) = 0;
  // Removes the entry; it is not an error if there was none.
  virtual CredentialResult<void> remove(std::string_view name) = 0;
};

// In memory, for tests; `fail` makes every call fail as if no Secret Service ran.
class MemoryCredentialStore final : public CredentialStore {
 public:
  CredentialResult<std::optional<std::string>> read(std::string_view name) override;
  CredentialResult<void> write(std::string_view name, std::string_view label,
                               std::string_view secret) override;
  CredentialResult<void> remove(std::string_view name) override;

  void set_failing(bool fail);

 private:
  std::mutex mu_;
  bool fail_ = false;
  std::map<std::string, std::string, std::less<>> entries_;
};

}  // namespace vimo::os
