// An error that is only a text, for the installers' own failures that end up as the
// error-chain text of an installation error. Plain value; any thread.
#pragma once

#include <string>

namespace vimo::extension::install {

struct TextError {
  std::string text;
  std::string to_string() const { return text; }
};

}  // namespace vimo::extension::install
