// Copying a local extension folder into a staging folder.
//
// The copy takes real folders and regular files only. A symbolic link is followed only
// when it names a regular file whose real path lies inside the source folder (it is copied
// as that file); links to folders, links leading out of the source and special files
// (FIFOs, devices, sockets) are skipped with a warning. Files are opened without blocking
// and checked to be regular files after opening, so a FIFO put in place of a file cannot
// stall the copy.
//
// Blocking; any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>

namespace vimo::extension::install {

struct CopyError {
  enum class Kind { kIo, kNonUtf8Name };
  Kind kind = Kind::kIo;
  std::string text;  // the failure, or the name's bytes for kNonUtf8Name
  std::string to_string() const { return text; }
};

// Copies the entries of `source` into the existing folder `target`; at the top level the
// entry named "plugin.json" is left out, and a name that is not UTF-8 fails with
// kNonUtf8Name. REQUIRES: `target` is not inside `source` (see `is_inside`).
std::expected<void, CopyError> copy_extension_folder(const std::filesystem::path& source,
                                                     const std::filesystem::path& target);

// Whether the real path of `path` is `folder`'s real path or lies inside it.
bool is_inside(const std::filesystem::path& path, const std::filesystem::path& folder);

}  // namespace vimo::extension::install
