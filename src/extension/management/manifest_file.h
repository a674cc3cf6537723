// Reading a plugin.json from disk with the checks every reader of stored manifests makes:
// a regular file (never a symbolic link, which could point out of the extension's folder),
// at most kMaxManifestSize bytes, valid UTF-8 text. Any thread.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

namespace vimo::extension::management {

// Far above any real manifest; a larger file is refused without reading it.
inline constexpr std::size_t kMaxManifestSize = 1 << 20;

// The text of the manifest at `path`, or why it cannot be used (an error text naming
// the cause: the system's message, "larger than ... bytes", "not UTF-8 text").
std::expected<std::string, std::string> read_manifest_text(const std::filesystem::path& path);

}  // namespace vimo::extension::management
