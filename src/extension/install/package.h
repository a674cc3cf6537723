// Reading an extension package: a ZIP archive held in memory, with `plugin.json` at its
// root and the extension's files beside it.
//
// The archive is read through its central directory (stored, deflate, and the other
// methods the archive library reads, Zstandard and XZ among them); every entry's CRC-32 is
// checked as it is read. Unpacking writes only into the given folder, opening each folder
// on the way without following links, and refuses the whole package at the first entry
// that could leave it or that is not a plain file or folder: a name that is absolute or has
// a ".." part, a symbolic link, a hard link, a device, a FIFO or a socket. The entry count
// and the bytes actually unpacked are bounded, so a small package cannot fill the disk.
//
// Blocking; any thread. The errors are the installation's own (install_error.h):
// ZipArchiveDecodingError for an archive that cannot be read or is refused, IoError for a
// failure to write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "src/extension/model/install_error.h"

namespace vimo::extension::install {

struct PackageLimits {
  std::size_t max_entries = 10'000;
  std::uint64_t max_unpacked_bytes = 256ull << 20;
  std::size_t max_manifest_bytes = 1 << 20;
};

// The text of the entry named exactly "plugin.json" (at the root). Fails with
// ZipArchiveDecodingError when the bytes are no readable ZIP archive or hold no such entry,
// with IoError when the entry cannot be read, is larger than the limit or is not UTF-8.
std::expected<std::string, InstallExtensionError> read_package_manifest(
    std::string_view archive, const PackageLimits& limits = {});

// Writes every entry but the root "plugin.json" into `folder` (an existing folder that the
// caller made for it), in the archive's order, creating the folders the names imply. On
// failure the folder holds what was written so far; nothing outside it is touched.
std::expected<void, InstallExtensionError> unpack_package(std::string_view archive,
                                                          const std::filesystem::path& folder,
                                                          const PackageLimits& limits = {});

}  // namespace vimo::extension::install
