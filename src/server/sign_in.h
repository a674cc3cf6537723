// Signing in to a server and reading what belongs to the signed-in user: the browser's
// single sign-on ends in a code that becomes the server's access token (`handle_sso_callback`),
// then the user's profile is fetched and kept on the server; `get_user_profile` and
// `get_system_settings` read the profile and the server's settings document.
//
// The code is a secret like the token it becomes: no log line or error text carries it.
// Every operation resumes on the awaiting task's executor; the token write runs on the
// blocking pool.
#pragma once

#include <expected>
#include <string>

#include "lib/json/value.h"
#include "src/server/servers.h"

namespace vimo::server {

// Stores `code` as the server's token, registers the server when it is enabled, then
// fetches the profile and stores it with `available` true. A failed profile fetch keeps
// the token and the registration.
Task<std::expected<void, std::string>> handle_sso_callback(Servers& servers, std::string server_id,
                                                           std::string request_id,
                                                           std::string code);

// GET /account/profile of the server; nothing is stored.
Task<std::expected<UserProfile, std::string>> get_user_profile(Servers& servers,
                                                               std::string server_id);

// GET /settings: the reply's JSON value whatever its status.
Task<std::expected<json::Value, std::string>> get_system_settings(Servers& servers,
                                                                  std::string server_id);

}  // namespace vimo::server
