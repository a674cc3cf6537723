// Character classes of the query-string syntax, over Unicode code points. Pure; any thread.
#pragma once

namespace vimo::engine::detail {

// U+0020 and U+0009 only: the blanks between words and operators.
bool is_space(char32_t c);
// The Unicode White_Space property: what trimming removes.
bool is_whitespace(char32_t c);
// Unicode Alphabetic or Numeric.
bool is_alphanumeric(char32_t c);
// Characters that end a whole-rest term when they are not its last character.
bool is_term_terminator(char32_t c);
// Tilde, asterisk, question mark, plus: a whole-rest term may not end with one.
bool is_modifier(char32_t c);
bool is_wide_script_char(char32_t c);
bool is_term_char(char32_t c);
bool is_field_name_char(char32_t c);
bool is_wildcard_word_char(char32_t c);
bool is_bound_char(char32_t c);

}  // namespace vimo::engine::detail
