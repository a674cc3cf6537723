// Small string helpers shared by the engine and the application.
//
// Pure functions over byte strings; any thread may call them.
#pragma once

#include <string>
#include <string_view>

namespace vimo {

// `text` with its last asterisk removed (the parts before and after it joined), or an
// unchanged copy when it has none: "f?o*" gives "f?o", "a*b*c" gives "a*bc".
std::string remove_last_star(std::string_view text);

// `text` without Unicode white space (the White_Space property) at either end. Bytes that
// are not well-formed UTF-8 end the trimming there.
std::string_view trim_white_space(std::string_view text);

// Appends `text` percent-encoded: every byte but A-Z a-z 0-9 - . _ ~ becomes "%" and two
// upper-case hexadecimal digits, so the result is one URL path segment or query value
// whatever the text holds ("a/b?c" gives "a%2Fb%3Fc").
void append_percent_encoded(std::string& out, std::string_view text);
std::string percent_encode(std::string_view text);

}  // namespace vimo
