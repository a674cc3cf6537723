// Small UTF-8 helpers of the extension records and the installation errors (namespace
// detail).
#pragma once

#include <cstddef>
#include <string_view>

namespace vimo::extension::detail {

// The number of characters (code points) in `bytes`; a malformed byte counts as one.
std::size_t count_chars(std::string_view bytes);

// The byte length of the UTF-8 character starting at text[i] (1 for a malformed byte).
std::size_t char_length(std::string_view text, std::size_t i);

}  // namespace vimo::extension::detail
