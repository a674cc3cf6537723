#include "src/common/error/error_json.h"

#include <unicode/utf8.h>

#include "lib/common/error_chain.h"

namespace vimo::common {
namespace {

bool valid_utf8(const std::string& s) {
  int32_t i = 0;
  const auto length = static_cast<int32_t>(s.size());
  while (i < length) {
    UChar32 c;
    U8_NEXT(s.data(), i, length, c);
    if (c < 0) return false;
  }
  return true;
}

}  // namespace

json::Value error_as_text(ErrorRef error) { return json::Value(error_chain_to_string(error)); }

std::expected<json::Value, std::string> path_as_json(const std::filesystem::path& path) {
  const std::string& text = path.native();
  if (!valid_utf8(text)) return std::unexpected(std::string(kInvalidUtf8PathText));
  return json::Value(text);
}

}  // namespace vimo::common
