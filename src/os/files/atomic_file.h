// Replacing a file the user would miss (settings, manifests, autostart records) so that a
// crash or a full disk leaves either the old file or the new one, never a torn mix.
// Any thread; two writers of one path at once are the caller's to avoid.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace vimo::os {

struct AtomicWriteError {
  enum class Step { kCreateTemporary, kWriteTemporary, kReplace } step;
  std::filesystem::path path;  // the temporary file for the first two steps, else the target
  std::error_code code;
};

// Writes `data` to a new temporary file in the folder of `path` (which must exist), with
// the mode of the file it replaces or 0644, flushes it, renames it over `path` and
// flushes the folder. On failure the temporary file is removed and `path` is unchanged.
std::expected<void, AtomicWriteError> replace_file_atomically(const std::filesystem::path& path,
                                                              std::string_view data);

}  // namespace vimo::os
