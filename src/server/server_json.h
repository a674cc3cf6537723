// The JSON declarations of the server records for the record binding (lib/json/binding.h).
// Include only in .cpp files that read or write these records.
#pragma once

#include <type_traits>

#include "lib/json/binding.h"
#include "src/server/server.h"

namespace vimo::server {

// Argument-dependent lookup can find these overloads because std::type_identity<Provider> brings
// in Provider's namespace; moved out of vimo::server, they would no longer be found that way.
constexpr auto json_record(std::type_identity<Provider>) {
  using R = Provider;
  using json::field;
  return json::record<R>("struct Provider", field("name", &R::name), field("icon", &R::icon),
                         field("website", &R::website), field("eula", &R::eula),
                         field("privacy_policy", &R::privacy_policy), field("banner", &R::banner),
                         field("description", &R::description));
}

constexpr auto json_record(std::type_identity<Version>) {
  return json::record<Version>("struct Version", json::field("number", &Version::number));
}

constexpr auto json_record(std::type_identity<MinimalClientVersion>) {
  return json::record<MinimalClientVersion>("struct MinimalClientVersion",
                                            json::field("number", &MinimalClientVersion::number));
}

constexpr auto json_record(std::type_identity<Sso>) {
  return json::record<Sso>("struct Sso", json::field("url", &Sso::url));
}

// The address sits two objects deep, as in {"sso":{"url":"..."}}, which is why Sso and
// AuthProvider each need a record.
constexpr auto json_record(std::type_identity<AuthProvider>) {
  return json::record<AuthProvider>("struct AuthProvider", json::field("sso", &AuthProvider::sso));
}

// The pairs are the only spellings declared for Status, so a new enumerator needs its own pair
// here.
constexpr auto json_enum(std::type_identity<Status>) {
  return json::enumeration<Status>(
      {{Status::green, "green"}, {Status::yellow, "yellow"}, {Status::red, "red"}});
}

constexpr auto json_record(std::type_identity<Health>) {
  return json::record<Health>("struct Health", json::field("services", &Health::services),
                              json::field("status", &Health::status));
}

constexpr auto json_record(std::type_identity<Preferences>) {
  return json::record<Preferences>("struct Preferences", json::field("theme", &Preferences::theme),
                                   json::field("language", &Preferences::language));
}

// A profile of just id, name and email can be read; written back, it has "avatar":null and
// "preferences":null, with the members in the order declared here.
constexpr auto json_record(std::type_identity<UserProfile>) {
  using R = UserProfile;
  using json::field;
  return json::record<R>("struct UserProfile", field("id", &R::id), field("name", &R::name),
                         field("email", &R::email), field("avatar", &R::avatar),
                         field("preferences", &R::preferences));
}

// The defaulted members may be missing from an info reply, which is normal for those the core
// decides itself, such as builtin, enabled and profile. A reply without an id reads as an empty
// one, and the add then makes a new id. The JSON name "public" is a C++ keyword, hence the member
// is_public.
constexpr auto json_record(std::type_identity<Server>) {
  using R = Server;
  using json::field;
  return json::record<R>(
      "struct Server", field("id", &R::id).defaulted(), field("builtin", &R::builtin).defaulted(),
      field("name", &R::name), field("endpoint", &R::endpoint), field("provider", &R::provider),
      field("version", &R::version), field("minimal_client_version", &R::minimal_client_version),
      field("updated", &R::updated), field("enabled", &R::enabled).defaulted(),
      field("public", &R::is_public).defaulted(), field("available", &R::available).defaulted(),
      field("health", &R::health), field("profile", &R::profile).defaulted(),
      field("auth_provider", &R::auth_provider), field("priority", &R::priority).defaulted(),
      field("stats", &R::stats));
}

// Only the id is defaulted; the token and its expiry are declared without a default.
constexpr auto json_record(std::type_identity<ServerAccessToken>) {
  using R = ServerAccessToken;
  using json::field;
  return json::record<R>("struct ServerAccessToken", field("id", &R::id).defaulted(),
                         field("access_token", &R::access_token),
                         field("expired_at", &R::expired_at));
}

}  // namespace vimo::server
