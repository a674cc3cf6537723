#include "lib/common/strings.h"

namespace vimo {

std::string remove_last_star(std::string_view text) {
  std::string out(text);
  if (auto pos = out.rfind('*'); pos != std::string::npos) out.erase(pos, 1);
  return out;
}

}  // namespace vimo
