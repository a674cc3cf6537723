// Reading a small file from the user's folders, where anything may sit under an expected
// name (a FIFO, a link to a device, a file of gigabytes): only a regular file is read, it is
// opened without blocking, and nothing past `max_bytes` is read. Any thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace vimo::os {

// The whole text of `path`, or nothing when it is missing, unreadable, not a regular file
// (links are followed, to what they name) or larger than `max_bytes`.
std::optional<std::string> read_small_regular_file(const std::filesystem::path& path,
                                                   std::size_t max_bytes);

}  // namespace vimo::os
