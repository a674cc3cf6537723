// Reading a plugin.json from disk with the checks every reader of stored manifests makes:
// a regular file (never a symbolic link, which could point out of the extension's folder),
// at most kMaxManifestSize bytes, valid UTF-8 text. Any thread.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <mutex>
#include <string>

namespace vimo::extension::management {

// Far above any real manifest; a larger file is refused without reading it.
inline constexpr std::size_t kMaxManifestSize = 1 << 20;

// The text of the manifest at `path`, or why it cannot be used (an error text naming
// the cause: the system's message, "larger than ... bytes", "not UTF-8 text").
std::expected<std::string, std::string> read_manifest_text(const std::filesystem::path& path);

// Held by every rewrite of a stored manifest (read, change, replace), so two writers of
// one plugin.json cannot undo each other's change. The innermost lock: take no other lock
// while holding it.
std::unique_lock<std::mutex> lock_manifest_writes();

}  // namespace vimo::extension::management
