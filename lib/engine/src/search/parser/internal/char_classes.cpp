/*
 * Decides, from fixed code point ranges and ICU property lookups, which of the query syntax's
 * character classes one code point belongs to. The term, field-name, wildcard and bound classes
 * build on is_alphanumeric and differ in the punctuation they add, so a change there widens or
 * narrows all four. Classes overlap: `-` is a term character and also a terminator, so the answer
 * depends on which test the caller asks for.
 */
#include "lib/engine/src/search/parser/internal/char_classes.h"

#include <unicode/uchar.h>

namespace vimo::engine::detail {

bool is_space(char32_t c) { return c == U' ' || c == U'\t'; }

bool is_whitespace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// ASCII is settled by plain comparisons without asking ICU. Above that, letters pass by the
// Alphabetic property and the remaining numbers by their general category: U+00BD (one half) is
// not alphabetic but passes as an "other number".
bool is_alphanumeric(char32_t c) {
  if (c < 0x80) {
    return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9');
  }
  UChar32 u = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(u, UCHAR_ALPHABETIC)) return true;
  auto type = u_charType(u);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

static bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// Dot, comma and underscore are not listed, so `a.b_c` runs through whole, while `a-b` holds a
// terminator at the hyphen.
bool is_term_terminator(char32_t c) {
  if (is_whitespace(c) || is_control(c)) return true;
  switch (c) {
    case U'+':
    case U'-':
    case U'&':
    case U'|':
    case U'!':
    case U'(':
    case U')':
    case U'{':
    case U'}':
    case U'[':
    case U']':
    case U'^':
    case U'\'':
    case U'"':
    case U'~':
    case U'*':
    case U'?':
    case U':':
    case U'\\':
      return true;
    default:
      return false;
  }
}

bool is_modifier(char32_t c) { return c == U'~' || c == U'*' || c == U'?' || c == U'+'; }

bool is_wide_script_char(char32_t c) {
  return (c >= 0x00C0 && c <= 0x00FF) || (c >= 0x0400 && c <= 0x04FF) ||
         (c >= 0x3040 && c <= 0x309F) || (c >= 0x30A0 && c <= 0x30FF) ||
         (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) ||
         (c >= 0x1F300 && c <= 0x1F5FF) || (c >= 0x1F600 && c <= 0x1F64F) ||
         (c >= 0x1F680 && c <= 0x1F6FF) || (c >= 0x1F700 && c <= 0x1F77F);
}

// Quotes, brackets and colons count here, but `*`, `~`, `^`, `+` and blanks do not. The switch
// settles everything up to U+3000, so the last line only sees CJK and fullwidth punctuation.
bool is_term_char(char32_t c) {
  if (is_alphanumeric(c) || c == U'-' || c == U'.' || c == U'_' || is_wide_script_char(c)) {
    return true;
  }
  if (c <= 0x3000) {
    switch (c) {
      case U'!':
      case U'"':
      case U'\'':
      case U'(':
      case U')':
      case U',':
      case U':':
      case U';':
      case U'?':
      case U'[':
      case U']':
      case U'{':
      case U'}':
      case U'|':
      case 0x2015:
        return true;
      default:
        return false;
    }
  }
  return c == 0x3001 || c == 0x3002 || (c >= 0x300C && c <= 0x300F) || c == 0x30FB || c == 0xFF01 ||
         c == 0xFF0C || c == 0xFF1A || c == 0xFF1B || c == 0xFF1F;
}

bool is_field_name_char(char32_t c) {
  return is_alphanumeric(c) || c == U'-' || c == U'.' || c == U'_';
}

// Takes the pattern signs `*` and `?` but, unlike a field name, no dot.
bool is_wildcard_word_char(char32_t c) {
  return is_alphanumeric(c) || c == U'*' || c == U'-' || c == U'?' || c == U'_';
}

// Unlike a term character, a range bound takes no underscore and no brackets, so a closing `]` or
// `}` is not read into it.
bool is_bound_char(char32_t c) {
  return is_alphanumeric(c) || c == U'-' || c == U'.' || is_wide_script_char(c);
}

}  // namespace vimo::engine::detail
