// Creating folders that only their owner may enter (mode 0700), for what the program
// keeps about the user: logs and crash reports. Any thread.
#pragma once

#include <filesystem>
#include <system_error>

namespace vimo::os {

// Creates `dir` and every missing folder above it with mode 0700 (the umask may only take
// bits away). Folders that exist already keep their mode. It is not an error if `dir`
// exists; an error when a folder cannot be made, or something else holds the place of one.
std::error_code create_private_directories(const std::filesystem::path& dir);

}  // namespace vimo::os
