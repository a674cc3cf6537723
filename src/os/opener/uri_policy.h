// What may be handed to the default handler. A search hit, a quicklink or a page names
// what it wants opened as text. A policy passes the schemes it lists and, when it says
// so, any other scheme the desktop has a handler for; schemes that run script in whatever
// opens them (javascript:, data:, vbscript:) never pass. A file (a file: URI or an
// absolute path) passes when it exists and, unless the policy opens any file, lies inside
// one of the policy's folders after its symbolic links are followed. Everything else (a
// scheme without a handler, a relative path, a missing file) is refused with a text
// saying why. Pure apart from reading the file system for files and the desktop's handler
// table; any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vimo::os {

struct UriPolicy {
  // Lower-case schemes passed on as they are written ("https", "mailto").
  std::vector<std::string> schemes;
  // Folders whose files may be opened; none: no file may (unless `any_file`).
  std::vector<std::filesystem::path> file_roots;
  // Whether any existing file may be opened, wherever it lies.
  bool any_file = false;
  // When set, a scheme the list lacks passes if this says the desktop has a handler for it.
  std::function<bool(std::string_view scheme)> has_handler = nullptr;
};

// Opening a hit or a quicklink (the core's own actions): http, https, mailto, the
// program's own scheme, any scheme the desktop has a handler for (an application's own
// links), and any existing file. `user_folders` are kept for revealing files.
UriPolicy hit_policy(std::vector<std::filesystem::path> user_folders);

// Whether the desktop has a default handler for the lower-case `scheme`.
bool desktop_has_scheme_handler(std::string_view scheme);

// Schemes whose address is script run by whatever opens it; no policy passes them.
bool runs_script_in_opener(std::string_view scheme);

// Addresses a page opens in the browser: http, https, mailto and tel; never a file.
UriPolicy page_policy();

// The user's own folders: the home folder and the desktop's special folders (documents,
// downloads, …) that lie elsewhere. Read from the environment at each call.
std::vector<std::filesystem::path> user_folders();

// The URI to hand to the opener for `target` (a URL, a file: URI or an absolute path),
// or why it may not be opened. Files come back as a file: URI of their real path.
std::expected<std::string, std::string> uri_to_open(std::string_view target,
                                                    const UriPolicy& policy);

}  // namespace vimo::os
