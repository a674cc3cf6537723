// Where releases are looked for and with which key; a release as the release manifest
// describes it, the manifest's reader, the record the page receives, and the endpoint
// templates' placeholders. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json/value.h"

namespace vimo::update {

// Where releases are looked for and the key they must be signed with. Endpoints are
// address templates with the placeholders {{target}}, {{arch}} and {{current_version}}.
struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::vector<std::string> snapshot_endpoints;
  std::string pubkey;  // base64 of the key file
};

// `endpoint` with each placeholder, written plainly or percent-encoded ("%7B%7Btarget%7D%7D"),
// replaced by its percent-encoded value.
std::string render_endpoint(std::string_view endpoint, std::string_view target,
                            std::string_view arch, std::string_view current_version);

struct Release {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string url;
  std::string signature;
  std::optional<std::uint64_t> size;
};

// Reads a manifest; the error names what is missing or mistyped.
std::expected<Release, std::string> parse_manifest(std::string_view text);
// What the page receives of a release: {"version", "currentVersion", "notes", "date"}.
json::Value release_to_json(const Release& release, std::string_view current_version);

}  // namespace vimo::update
