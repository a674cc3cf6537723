// What may be handed to the default handler. A search hit, a quicklink or a page names
// what it wants opened as text; only the schemes a policy lists pass, and a file (a
// file: URI or an absolute path) only when it lies inside one of the policy's folders
// after its symbolic links are followed. Everything else (javascript:, data:, an unknown
// scheme, a relative path, a file outside the folders) is refused with a text saying why.
// Pure apart from reading the file system for files; any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vimo::os {

struct UriPolicy {
  // Lower-case schemes passed on as they are written ("https", "mailto").
  std::vector<std::string> schemes;
  // Folders whose files may be opened; none: no file may.
  std::vector<std::filesystem::path> file_roots;
};

// Opening a hit or a quicklink: http, https, mailto, the program's own scheme, and files
// inside `user_folders`.
UriPolicy hit_policy(std::vector<std::filesystem::path> user_folders);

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
