// Secrets made from the system's random source, and their comparison: the bridge's token,
// the page server's per-start path. Any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vimo::util {

// `bytes` random bytes from the system's source as lower-case hexadecimal (2 * bytes
// characters). Stops the program when the system's source fails.
std::string random_hex_token(std::size_t bytes);

// Whether `a` equals `b`, in a time that does not depend on where they differ.
bool same_secret(std::string_view a, std::string_view b);

}  // namespace vimo::util
