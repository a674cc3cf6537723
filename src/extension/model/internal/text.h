// Small UTF-8 helpers of the extension model (namespace detail).
#pragma once

#include <cstddef>
#include <string_view>

namespace vimo::extension::detail {

// Whether `text` is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

// The number of characters (code points) in `bytes`; a malformed byte counts as one.
std::size_t count_chars(std::string_view bytes);

// `text` without Unicode white space (the White_Space property) at either end.
std::string_view trim_unicode_space(std::string_view text);

// The byte length of the UTF-8 character starting at text[i] (1 for a malformed byte).
std::size_t char_length(std::string_view text, std::size_t i);

}  // namespace vimo::extension::detail
