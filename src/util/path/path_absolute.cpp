/*
 * Splits the text at slashes into views stacked in `kept`, folds `..` against the top of that
 * stack, and joins what is left.
 */
#include "src/util/path/path_absolute.h"

#include <vector>

namespace vimo::util {

std::string path_absolute(std::string_view path) {
  bool rooted = path.starts_with('/');
  std::vector<std::string_view> kept;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    std::string_view part =
        path.substr(start, slash == std::string_view::npos ? path.npos : slash - start);
    if (part == "..") {
      // A kept `..` cannot be folded: "../.." must stay two levels up, so a second one is pushed
      // beside it.
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();  // a name
      } else if (!rooted) {
        kept.push_back(part);  // nothing to fold into; at the root it is dropped
      }
    } else if (!part.empty() && part != ".") {
      kept.push_back(part);
    }
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  std::string out = rooted ? "/" : "";
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out += '/';
    out += kept[i];
  }
  return out.empty() ? "." : out;
}

}  // namespace vimo::util
