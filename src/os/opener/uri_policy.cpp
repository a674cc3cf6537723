/*
 * Decides whether a piece of text may be opened and gives back the URI to open or a refusal text.
 * uri_to_open first rejects empty text and control characters, then sends absolute paths and file:
 * URIs to file_uri, which resolves them and compares the result with the policy's folders. Other
 * addresses are judged by their lower-cased scheme: the script schemes first, then the policy's
 * list, then its handler callback. The policies are plain values built by hit_policy and
 * page_policy, so no state is kept between calls.
 */
#include "src/os/opener/uri_policy.h"

#include <fmt/format.h>
#include <gio/gio.h>
#include <glib.h>

#include <algorithm>
#include <optional>
#include <system_error>

namespace vimo::os {
namespace {

namespace fs = std::filesystem;

// Compares ASCII ranges, so the result depends neither on the locale nor on the sign of `char`.
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The scheme of `text` in lower case (letters, then letters, digits, "+", "-", ".", then
// ":"), or nothing.
std::optional<std::string> scheme_of(std::string_view text) {
  if (text.empty() || !is_alpha(text[0])) return std::nullopt;
  for (size_t i = 1; i < text.size(); ++i) {
    char c = text[i];
    if (c == ':') {
      std::string scheme(text.substr(0, i));
      // Setting bit 0x20 lowers an ASCII letter: 'H' (0x48) becomes 'h' (0x68), and a lower-case
      // letter stays as it is.
      std::ranges::transform(scheme, scheme.begin(),
                             [](char ch) { return is_alpha(ch) ? ch | 0x20 : ch; });
      return scheme;
    }
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  // No colon was found, as in "localhost"; "docs/a.txt" already stops at the slash.
  return std::nullopt;
}

std::string refusal(std::string_view target, std::string_view why) {
  return fmt::format("cannot open [{}]: {}", target, why);
}

// `file` must already be canonical, since only the folder is resolved here. Paths are compared
// component by component, so /a/home2/x is not inside /a/home, while the folder itself counts as
// inside. A folder that cannot be resolved contains nothing.
bool inside(const fs::path& file, const fs::path& folder) {
  std::error_code ec;
  fs::path root = fs::canonical(folder, ec);
  if (ec) return false;
  auto [f, r] = std::ranges::mismatch(file, root);
  return r == root.end();
}

bool may_open_files(const UriPolicy& policy) {
  return policy.any_file || !policy.file_roots.empty();
}

// A file: URI of `path`'s real location when that lies inside one of the policy's folders.
std::expected<std::string, std::string> file_uri(std::string_view target, const fs::path& path,
                                                 const UriPolicy& policy) {
  if (!may_open_files(policy)) return std::unexpected(refusal(target, "files may not be opened"));
  std::error_code ec;
  // Resolves symbolic links and `..` before the folder check, which would otherwise judge the
  // written path and not the file reached. A missing file fails here, and the system's message
  // becomes the reason.
  fs::path real = fs::canonical(path, ec);
  if (ec) return std::unexpected(refusal(target, ec.message()));
  if (!policy.any_file &&
      std::ranges::none_of(policy.file_roots, [&](const fs::path& r) { return inside(real, r); })) {
    return std::unexpected(refusal(target, "the file is outside the user's folders"));
  }
  // Escapes the path, so a space becomes %20. The returned string is owned here and must be
  // released with g_free.
  gchar* uri = g_filename_to_uri(real.c_str(), nullptr, nullptr);
  if (uri == nullptr) return std::unexpected(refusal(target, "the path is not a valid file name"));
  std::string out = uri;
  g_free(uri);
  return out;
}

}  // namespace

UriPolicy hit_policy(std::vector<fs::path> user_folders) {
  // The `true` is `any_file`: file_uri then skips the folder check, so the folders do not limit
  // what this policy opens.
  return UriPolicy{{"http", "https", "mailto", "vimo"}, std::move(user_folders), true,
                   &desktop_has_scheme_handler};
}

bool desktop_has_scheme_handler(std::string_view scheme) {
  std::string name(scheme);
  // Returns a reference the caller owns, hence the unref below.
  GAppInfo* handler = g_app_info_get_default_for_uri_scheme(name.c_str());
  if (handler == nullptr) return false;
  g_object_unref(handler);
  return true;
}

bool runs_script_in_opener(std::string_view scheme) {
  // The comparison is exact, so the scheme must already be in lower case, as scheme_of returns it.
  return scheme == "javascript" || scheme == "data" || scheme == "vbscript";
}

UriPolicy page_policy() { return UriPolicy{{"http", "https", "mailto", "tel"}, {}}; }

std::vector<fs::path> user_folders() {
  std::vector<fs::path> folders;
  const char* home = g_getenv("HOME");
  if (home != nullptr && home[0] == '/') folders.emplace_back(home);
  for (int d = G_USER_DIRECTORY_DESKTOP; d < G_USER_N_DIRECTORIES; ++d) {
    const char* dir = g_get_user_special_dir(static_cast<GUserDirectory>(d));
    if (dir == nullptr || dir[0] != '/') continue;
    // When HOME was usable, front() is the home folder, and special folders below it are already
    // covered. weakly_canonical also accepts a folder that does not exist yet.
    if (!folders.empty() && inside(fs::weakly_canonical(dir), folders.front())) continue;
    folders.emplace_back(dir);
  }
  return folders;
}

std::expected<std::string, std::string> uri_to_open(std::string_view target,
                                                    const UriPolicy& policy) {
  if (target.empty()) return std::unexpected(std::string("nothing to open: the address is empty"));
  // Without the cast, UTF-8 bytes above 0x7f would be negative where `char` is signed and would be
  // taken for control characters.
  if (std::ranges::any_of(target, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; })) {
    return std::unexpected(refusal(target, "the address holds control characters"));
  }
  if (target.front() == '/') return file_uri(target, fs::path(target), policy);

  std::optional<std::string> scheme = scheme_of(target);
  if (!scheme) return std::unexpected(refusal(target, "it is neither a URL nor an absolute path"));
  if (*scheme == "file") {
    // Asked before parsing, so a policy without files gives the same answer for a malformed file
    // URI as for a valid one.
    if (!may_open_files(policy)) return std::unexpected(refusal(target, "files may not be opened"));
    std::string text(target);
    gchar* host = nullptr;
    // Decodes the percent escapes once and returns the host separately; both strings are allocated
    // and freed below.
    gchar* name = g_filename_from_uri(text.c_str(), &host, nullptr);
    std::string host_name = host != nullptr ? host : "";
    g_free(host);
    if (name == nullptr) return std::unexpected(refusal(target, "it is not a valid file URI"));
    fs::path path = name;
    g_free(name);
    if (!host_name.empty() && host_name != "localhost") {
      return std::unexpected(refusal(target, "files on other hosts may not be opened"));
    }
    return file_uri(target, path, policy);
  }
  // Comes before the list and the callback, so neither can let a script scheme through.
  if (runs_script_in_opener(*scheme)) {
    return std::unexpected(refusal(target, fmt::format("the scheme `{}` is not allowed", *scheme)));
  }
  if (std::ranges::find(policy.schemes, *scheme) == policy.schemes.end()) {
    if (!policy.has_handler) {
      return std::unexpected(
          refusal(target, fmt::format("the scheme `{}` is not allowed", *scheme)));
    }
    if (!policy.has_handler(*scheme)) {
      return std::unexpected(
          refusal(target, fmt::format("no application opens `{}` addresses", *scheme)));
    }
  }
  return std::string(target);
}

}  // namespace vimo::os
