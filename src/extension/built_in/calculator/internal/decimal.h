// The decimal digits of a float's shortest round-trip text, split at the decimal point.
#pragma once

#include <string>

namespace vimo::extension::calculator::detail {

struct DecimalDigits {
  bool negative = false;      // the sign bit, so -0 is negative here
  std::string integer = "0";  // no leading zeros; "0" when the integer part is zero
  std::string fraction;       // no trailing zeros; empty for a whole number
};

// REQUIRES: `v` finite.
DecimalDigits decimal_digits(double v);

}  // namespace vimo::extension::calculator::detail
