// Replacing a file the user would miss (settings, manifests, autostart records) so that a
// crash or a full disk leaves either the old file or the new one, never a torn mix.
// Any thread; two writers of one path at once are the caller's to avoid.
#pragma once

#include <cstddef>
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
// The temporary file is named ".<name>.XXXXXX" (six characters chosen by mkstemp); a
// process killed meanwhile leaves it behind, for remove_stale_temporary_files.
std::expected<void, AtomicWriteError> replace_file_atomically(const std::filesystem::path& path,
                                                              std::string_view data);

// Whether `file_name` has the form of replace_file_atomically's temporary files: a dot,
// a non-empty name, a dot and six letters or digits.
bool is_atomic_write_temporary(std::string_view file_name);

// Removes the temporary files that interrupted replace_file_atomically calls left in
// `folder`: regular files whose names pass is_atomic_write_temporary, nothing else (not
// in sub-folders either). Returns how many were removed. It is not an error if the folder
// does not exist; an error when it cannot be read or a file cannot be removed (the others
// are still removed). REQUIRES: no replace_file_atomically into `folder` is under way, as
// at start-up.
std::expected<std::size_t, std::error_code> remove_stale_temporary_files(
    const std::filesystem::path& folder);

}  // namespace vimo::os
