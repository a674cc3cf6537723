// Signing in to a server and reading what belongs to the signed-in user. The program starts
// the single sign-on (`start_sso_sign_in`: a request id of its own, bound to the server,
// and the address of the server's sign-in page); the browser ends in a `vimo:` link whose
// code becomes the server's access token (`handle_sso_callback`), accepted only for a
// request this program started, for that server, unexpired and not used before. Then the
// user's profile is fetched and kept on the server; `get_user_profile` and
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

struct SignInStart {
  std::string request_id;
  std::string url;  // the sign-in page, to open in the browser
};

// A new pending sign-in to the server: its request id and the address of the server's
// sign-in page ("<sso url>/?provider=<id>&product=vimo&request_id=<request id>"). Fails
// for an unknown server and for one whose sign-in address is missing or not a web page.
std::expected<SignInStart, std::string> start_sso_sign_in(Servers& servers,
                                                          const std::string& server_id);

// Takes the pending request (SignInRequests::accept; a refusal is logged and is the
// failure, and nothing is stored or sent), stores `code` as the server's token, marks the
// server available and registers it when it is enabled, then fetches the profile and
// stores it. A failed profile fetch keeps the token, the availability and the registration.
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
