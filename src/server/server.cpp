/*
 * Converts server records to and from JSON, renders a server as diagnostic text and builds the
 * built-in server. The JSON functions are thin wrappers that instantiate the templates here, from
 * the declarations in `server_json.h`, so callers need only `server.h`. The debug text is put
 * together separately by small helpers, one for each nested record that needs its own handling,
 * which `debug_string` combines.
 */
#include "src/server/server.h"

#include <fmt/format.h>

#include "src/common/http/http_error.h"
#include "src/server/server_json.h"

namespace vimo::server {
namespace {

// A `string_view` has to be turned into a `std::string` before a path can be appended, hence the
// conversions in `default_server`.
constexpr std::string_view kEndpoint = "https://cloud.vimo.invalid";
constexpr std::string_view kWebsite = "http://vimo.invalid";

// Keeps absent and empty apart: no value gives None, an empty string still gives Some(...).
std::string opt(const std::optional<std::string>& v) {
  return v ? "Some(" + http::debug_quote(*v) + ")" : "None";
}

// The switch has no default, so compilers can warn when a new enumerator is not handled. The last
// return covers a value outside the enumerators, which reads as Green.
std::string status_name(Status s) {
  switch (s) {
    case Status::green:
      return "Green";
    case Status::yellow:
      return "Yellow";
    case Status::red:
      return "Red";
  }
  return "Green";
}

// Absent services print as None and an empty map as Some({}). Entries come out in name order
// because the map is sorted: with a red, b green and an overall yellow, the list shows a as Red,
// then b as Green, and the status after it is Yellow.
std::string debug_health(const Health& h) {
  std::string services = "None";
  if (h.services) {
    services = "Some({";
    bool first = true;
    for (const auto& [name, status] : *h.services) {
      if (!first) services += ", ";
      first = false;
      services += http::debug_quote(name) + ": " + status_name(status);
    }
    services += "})";
  }
  return fmt::format("Health {{ services: {}, status: {} }}", services, status_name(h.status));
}

// Absence shows at two levels: no preferences at all give None, while preferences with neither
// member set give Some(Preferences { theme: None, language: None }).
std::string debug_profile(const UserProfile& p) {
  std::string prefs = "None";
  if (p.preferences) {
    prefs = fmt::format("Some(Preferences {{ theme: {}, language: {} }})",
                        opt(p.preferences->theme), opt(p.preferences->language));
  }
  return fmt::format("UserProfile {{ id: {}, name: {}, email: {}, avatar: {}, preferences: {} }}",
                     http::debug_quote(p.id), http::debug_quote(p.name), http::debug_quote(p.email),
                     opt(p.avatar), prefs);
}

}  // namespace

json::Result<Server> server_from_json_text(std::string_view text) {
  return json::from_text<Server>(text);
}

json::Result<Server> server_from_json_value(const json::Value& value) {
  return json::from_value<Server>(value);
}

json::Result<UserProfile> user_profile_from_json_text(std::string_view text) {
  return json::from_text<UserProfile>(text);
}

json::Result<ServerAccessToken> server_access_token_from_json_value(const json::Value& value) {
  return json::from_value<ServerAccessToken>(value);
}

std::string server_to_json_text(const Server& server) { return json::to_text(server); }

// Joins the single texts by hand, with no space after the comma; no servers give [].
std::string servers_to_json_text(const std::vector<Server>& servers) {
  std::string out = "[";
  for (std::size_t i = 0; i < servers.size(); ++i) {
    if (i > 0) out += ',';
    out += json::to_text(servers[i]);
  }
  return out + "]";
}

json::Value server_to_json_value(const Server& server) { return json::to_value(server); }

json::Value user_profile_to_json_value(const UserProfile& profile) {
  return json::to_value(profile);
}

json::Value server_access_token_to_json_value(const ServerAccessToken& token) {
  return json::to_value(token);
}

// Arguments match the placeholders by position, and doubled braces print as single ones. A new
// member therefore needs its placeholder and its argument at the same place in both lists; two
// swapped strings would still compile and print under the wrong names. The statistics are inserted
// as JSON text, unlike the other members. The profile's name and email are part of the output.
std::string debug_string(const Server& s) {
  const Provider& p = s.provider;
  return fmt::format(
      "Server {{ id: {}, builtin: {}, name: {}, endpoint: {}, provider: Provider {{ name: {}, "
      "icon: {}, website: {}, eula: {}, privacy_policy: {}, banner: {}, description: {} }}, "
      "version: Version {{ number: {} }}, minimal_client_version: {}, updated: {}, enabled: {}, "
      "public: {}, available: {}, health: {}, profile: {}, auth_provider: AuthProvider {{ sso: "
      "Sso {{ url: {} }} }}, priority: {}, stats: {} }}",
      http::debug_quote(s.id), s.builtin, http::debug_quote(s.name), http::debug_quote(s.endpoint),
      http::debug_quote(p.name), http::debug_quote(p.icon), http::debug_quote(p.website),
      http::debug_quote(p.eula), http::debug_quote(p.privacy_policy), http::debug_quote(p.banner),
      http::debug_quote(p.description), http::debug_quote(s.version.number),
      s.minimal_client_version ? "Some(MinimalClientVersion { number: " +
                                     http::debug_quote(s.minimal_client_version->number) + " })"
                               : std::string("None"),
      http::debug_quote(s.updated), s.enabled, s.is_public, s.available,
      s.health ? "Some(" + debug_health(*s.health) + ")" : std::string("None"),
      s.profile ? "Some(" + debug_profile(*s.profile) + ")" : std::string("None"),
      http::debug_quote(s.auth_provider.sso.url), s.priority,
      s.stats ? "Some(" + json::to_text(*s.stats) + ")" : std::string("None"));
}

// Members not set here keep their defaults, so the minimal client version, health, profile and
// statistics are absent.
Server default_server() {
  Server s;
  s.id = std::string(kDefaultServerId);
  s.builtin = true;
  s.name = "Vimo Cloud";
  s.endpoint = std::string(kEndpoint);
  // Designated initializers must follow the order in which `Provider` declares its members;
  // reordering the struct means reordering these.
  s.provider = Provider{
      .name = "Vimo",
      .icon = std::string(kEndpoint) + "/icon.png",
      .website = std::string(kWebsite),
      .eula = std::string(kWebsite) + "/eula.txt",
      .privacy_policy = std::string(kWebsite) + "/privacy_policy.txt",
      .banner = std::string(kEndpoint) + "/banner.jpg",
      .description =
          "Vimo AI Server - Search, Connect, Collaborate, AI-powered enterprise "
          "search, all in one space.",
  };
  s.version.number = "1.0.0_SNAPSHOT";
  s.updated = "2025-01-24T12:12:17.326286927+08:00";
  s.enabled = true;
  // Not public though available: the heartbeat's `usable` test therefore hangs on the token alone,
  // and this server gets a search source only once a token is stored for it.
  s.is_public = false;
  s.available = true;
  s.auth_provider.sso.url =
      std::string(kEndpoint) + "/sso/login/cloud?provider=vimo-cloud&product=vimo";
  s.priority = 0;
  return s;
}

}  // namespace vimo::server
