// The Secret Service (org.freedesktop.secrets on the session bus, through libsecret) as
// the program's credential store. Entries carry the attributes application = `app` and
// name = the entry's name, in the default collection (the login keyring), so that a
// keyring manager shows and removes them like any other password.
//
// Blocking; any thread (libsecret's synchronous calls run their own main context).
#pragma once

#include <string>

#include "src/os/secret/credential_store.h"

namespace vimo::os {

class SecretServiceStore final : public CredentialStore {
 public:
  // `app` keeps the entries of one program (and of tests) apart from another's.
  explicit SecretServiceStore(std::string app = "vimo") : app_(std::move(app)) {}

  CredentialResult<std::optional<std::string>> read(std::string_view name) override;
  CredentialResult<void> write(std::string_view name, std::string_view label,
                               std::string_view secret) override;
  CredentialResult<void> remove(std::string_view name) override;

 private:
  std::string app_;
};

}  // namespace vimo::os
