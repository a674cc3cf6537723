/*
 * Maps the three store operations onto libsecret's synchronous password calls. Each entry is found
 * by two attributes, the program's name and the entry's name, so read, write and remove must pass
 * the same pair. Failures arrive as a GError, which take_error turns into the returned message and
 * frees.
 */
#include "src/os/secret/secret_service_store.h"

#include <libsecret/secret.h>

namespace vimo::os {
namespace {

const SecretSchema* schema() {
  // Static, because libsecret is handed a pointer to it. The flag makes searches match on the
  // attributes alone and not on the schema's name; the null entry ends the attribute list.
  static const SecretSchema kSchema = {"app.vimo.Credential",
                                       SECRET_SCHEMA_DONT_MATCH_NAME,
                                       {
                                           {"application", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                           {"name", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                           {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       },
                                       0,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr};
  return &kSchema;
}

// The error's text (D-Bus and keyring messages name no secret), then frees it.
CredentialError take_error(GError* error, std::string_view doing) {
  std::string message = "cannot " + std::string(doing) + " in the Secret Service";
  if (error != nullptr) {
    message += ": ";
    message += error->message;
    g_error_free(error);
  }
  return CredentialError{std::move(message)};
}

}  // namespace

CredentialResult<std::optional<std::string>> SecretServiceStore::read(std::string_view name) {
  // A string_view need not end in a null byte, which the C call relies on.
  std::string n(name);
  GError* error = nullptr;
  // The attributes are variable arguments in name and value pairs; the last nullptr ends them.
  gchar* secret = secret_password_lookup_sync(schema(), nullptr, &error, "application",
                                              app_.c_str(), "name", n.c_str(), nullptr);
  if (error != nullptr) return std::unexpected(take_error(error, "read a secret"));
  // Null without an error means that no entry matched.
  if (secret == nullptr) return std::optional<std::string>();
  std::optional<std::string> out(secret);
  secret_password_free(secret);  // wipes the copy libsecret held
  return out;
}

CredentialResult<void> SecretServiceStore::write(std::string_view name, std::string_view label,
                                                 std::string_view secret) {
  std::string n(name);
  std::string l(label);
  std::string s(secret);
  GError* error = nullptr;
  gboolean stored =
      secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, l.c_str(), s.c_str(), nullptr,
                                 &error, "application", app_.c_str(), "name", n.c_str(), nullptr);
  // Overwrites the local copy whether or not the store succeeded, before any return.
  std::fill(s.begin(), s.end(), '\0');
  if (!stored || error != nullptr) return std::unexpected(take_error(error, "store a secret"));
  return {};
}

CredentialResult<void> SecretServiceStore::remove(std::string_view name) {
  std::string n(name);
  GError* error = nullptr;
  // The returned flag is not used: false without an error only means there was nothing to remove.
  secret_password_clear_sync(schema(), nullptr, &error, "application", app_.c_str(), "name",
                             n.c_str(), nullptr);
  if (error != nullptr) return std::unexpected(take_error(error, "remove a secret"));
  return {};
}

}  // namespace vimo::os
