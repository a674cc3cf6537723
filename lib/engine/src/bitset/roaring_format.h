// The portable Roaring serialization of a set of u32 document ids, as the boolean field
// files hold it.
//
// Writing uses the form without run containers (cookie 12346): array containers for 4096
// ids or fewer, 8192-byte bitmap containers above that; an empty set is the cookie and a
// count of 0. Reading accepts that form and the form with run containers (cookie 12347),
// checks every count, key and offset against the bytes at hand, and ignores bytes after the
// described image. Damaged input is an error, never a crash. Pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/engine/src/error/error.h"

namespace vimo::engine {

inline constexpr std::uint32_t kRoaringCookieNoRuns = 12346;
inline constexpr std::uint32_t kRoaringCookieRuns = 12347;

// REQUIRES: `ids` ascending without duplicates.
std::string roaring_serialize(const std::vector<std::uint32_t>& ids);

// The ids of the image, ascending. IOError (invalid data) when the bytes are not an image.
Result<std::vector<std::uint32_t>> roaring_deserialize(std::string_view bytes);

}  // namespace vimo::engine
