/*
 * Fills in the address a release is asked for at, reads the manifest text into a Release, and
 * turns that into the JSON record handed on. The functions share no state; parse_manifest reports
 * the first problem it meets as a text and returns no partly filled release.
 */
#include "src/update/release.h"

#include <fmt/format.h>

#include "lib/common/strings.h"
#include "lib/json/reader.h"

namespace vimo::update {
namespace {

using Failure = std::unexpected<std::string>;

// The search goes on after the inserted text, so a value that itself contains `from` is not
// replaced again. `from` must not be empty: it would match everywhere and the loop would not end.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

std::string render_endpoint(std::string_view endpoint, std::string_view target,
                            std::string_view arch, std::string_view current_version) {
  std::string out(endpoint);
  const std::pair<std::string_view, std::string> kValues[] = {
      {"target", percent_encode(target)},
      {"arch", percent_encode(arch)},
      {"current_version", percent_encode(current_version)},
  };
  for (const auto& [name, value] : kValues) {
    // In the format string a doubled brace prints one, so "target" gives {{target}}.
    replace_all(out, fmt::format("{{{{{}}}}}", name), value);
    // Percent-encoded braces, in either case of hexadecimal digits.
    for (std::string_view open : {"%7B%7B", "%7b%7b"}) {
      // Opening and closing pairs may differ in case, which makes four encoded forms for each
      // name; mixed case within a pair, such as %7B%7b, is left as it is.
      for (std::string_view close : {"%7D%7D", "%7d%7d"}) {
        replace_all(out, fmt::format("{}{}{}", open, name, close), value);
      }
    }
  }
  return out;
}

std::expected<Release, std::string> parse_manifest(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return Failure("the release manifest is not JSON: " + value.error().to_string());
  if (!value->is_object()) return Failure(std::string("the release manifest is not an object"));
  // Missing and mistyped fields look alike here: an error for the three required texts, simply
  // absent for `notes` and `pub_date`.
  auto text_of = [&](std::string_view key) -> std::optional<std::string> {
    const json::Value* field = value->find(key);
    if (field == nullptr || !field->is_string()) return std::nullopt;
    return field->as_string();
  };
  Release release;
  for (auto [key, out] : {std::pair{"version", &release.version}, std::pair{"url", &release.url},
                          std::pair{"signature", &release.signature}}) {
    std::optional<std::string> field = text_of(key);
    if (!field || field->empty()) {
      return Failure(fmt::format("the release manifest has no `{}` text", key));
    }
    *out = std::move(*field);
  }
  release.notes = text_of("notes");
  release.pub_date = text_of("pub_date");
  if (const json::Value* size = value->find("size"); size != nullptr && !size->is_null()) {
    // A null size counts as absent, but a text such as "123" is refused.
    std::optional<std::uint64_t> bytes = size->is_number() ? size->as_u64() : std::nullopt;
    if (!bytes) return Failure(std::string("the release manifest's `size` is not a byte count"));
    release.size = *bytes;
  }
  if (!release.url.starts_with("https://") && !release.url.starts_with("http://")) {
    return Failure(std::string("the release manifest's `url` is not an http or https address"));
  }
  return release;
}

// Absent values are written as null, so the record has the same keys for every release. The url
// and signature are left out.
json::Value release_to_json(const Release& release, std::string_view current_version) {
  return json::Object{
      {"version", release.version},
      {"currentVersion", std::string(current_version)},
      {"notes", release.notes ? json::Value(*release.notes) : json::Value(nullptr)},
      {"date", release.pub_date ? json::Value(*release.pub_date) : json::Value(nullptr)},
      {"size", release.size ? json::Value(*release.size) : json::Value(nullptr)},
  };
}

}  // namespace vimo::update
