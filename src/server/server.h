// The records of a connected server: `Server` (where its API lives, who runs it, what it
// last said about itself, the user's switches, who is signed in), the records nested in
// it, `UserProfile` and `ServerAccessToken`.
//
// One JSON form serves the server's `/provider/_info` reply, the stored list and the
// interface: an object of every member in declaration order (absent values as null), read
// back from that object or from the positional array form. The readers and writers are
// compiled once (server.cpp); a failed read names the member and the record. Plain values;
// any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json/error.h"
#include "lib/json/value.h"

namespace vimo::server {

struct Provider {
  std::string name;
  std::string icon;
  std::string website;
  std::string eula;
  std::string privacy_policy;
  std::string banner;
  std::string description;
  friend bool operator==(const Provider&, const Provider&) = default;
};

struct Version {
  std::string number;
  friend bool operator==(const Version&, const Version&) = default;
};

struct MinimalClientVersion {
  std::string number;
  friend bool operator==(const MinimalClientVersion&, const MinimalClientVersion&) = default;
};

struct Sso {
  std::string url;
  friend bool operator==(const Sso&, const Sso&) = default;
};

struct AuthProvider {
  Sso sso;
  friend bool operator==(const AuthProvider&, const AuthProvider&) = default;
};

enum class Status : std::uint8_t { green, yellow, red };

struct Health {
  // A service named twice in a reply keeps its later status.
  std::optional<std::map<std::string, Status>> services;
  Status status = Status::green;
  friend bool operator==(const Health&, const Health&) = default;
};

struct Preferences {
  std::optional<std::string> theme;
  std::optional<std::string> language;
  friend bool operator==(const Preferences&, const Preferences&) = default;
};

struct UserProfile {
  std::string id;
  std::string name;
  std::string email;
  std::optional<std::string> avatar;
  std::optional<Preferences> preferences;
  friend bool operator==(const UserProfile&, const UserProfile&) = default;
};

struct Server {
  std::string id;  // "" when missing; the built-in server's is kDefaultServerId
  bool builtin = false;
  std::string name;
  std::string endpoint;  // base URL; request paths are joined to it
  Provider provider;
  Version version;
  std::optional<MinimalClientVersion> minimal_client_version;
  std::string updated;
  bool enabled = true;     // the user's switch
  bool is_public = false;  // JSON `public`: usable without signing in
  bool available = true;   // searchable now
  std::optional<Health> health;
  std::optional<UserProfile> profile;
  AuthProvider auth_provider;
  std::uint32_t priority = 0;
  // Written back exactly as read (numbers keep their text); a key given twice keeps the
  // later value.
  std::optional<json::Object> stats;
  friend bool operator==(const Server&, const Server&) = default;
};

// The access token of one server. `access_token` is a secret: it appears in no log line, no
// error text and nothing sent to the interface.
struct ServerAccessToken {
  std::string id;  // the server's id; "" when missing
  std::string access_token;
  std::uint32_t expired_at = 0;
  friend bool operator==(const ServerAccessToken&, const ServerAccessToken&) = default;
};

// The longest access token accepted: a token travels in a request header on every call.
inline constexpr std::size_t kMaxAccessTokenBytes = 8 * 1024;

// Whether `token` can be sent as a server's access token: not empty, at most
// kMaxAccessTokenBytes, and only visible ASCII characters (no spaces or controls), which
// every header carries unchanged.
constexpr bool is_valid_access_token(std::string_view token) {
  if (token.empty() || token.size() > kMaxAccessTokenBytes) return false;
  for (char c : token) {
    if (c < 0x21 || c > 0x7e) return false;
  }
  return true;
}

inline constexpr std::string_view kDefaultServerId = "default_vimo_server";

// Readers: exactly one record (object or array form), nothing but whitespace after it in
// text. Errors read like the JSON reader's ("missing field `name` at line 1 column 2").
json::Result<Server> server_from_json_text(std::string_view text);
json::Result<Server> server_from_json_value(const json::Value& value);
json::Result<UserProfile> user_profile_from_json_text(std::string_view text);
json::Result<ServerAccessToken> server_access_token_from_json_value(const json::Value& value);

// Writers: compact text, or an object value keeping declaration order.
std::string server_to_json_text(const Server& server);
// "[" the servers' texts joined by "," "]".
std::string servers_to_json_text(const std::vector<Server>& servers);
json::Value server_to_json_value(const Server& server);
json::Value server_access_token_to_json_value(const ServerAccessToken& token);
json::Value user_profile_to_json_value(const UserProfile& profile);

// The diagnostic text for debug logs: the record's name and its members with their values
// (None for absent ones). Never used for tokens.
std::string debug_string(const Server& server);

// The built-in server, used when no stored server can be loaded.
Server default_server();

}  // namespace vimo::server
