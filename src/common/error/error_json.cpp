#include "src/common/error/error_json.h"

#include "lib/common/error_chain.h"
#include "lib/common/utf8.h"

namespace vimo::common {
json::Value error_as_text(ErrorRef error) { return json::Value(error_chain_to_string(error)); }

std::expected<json::Value, std::string> path_as_json(const std::filesystem::path& path) {
  const std::string& text = path.native();
  if (!is_valid_utf8(text)) return std::unexpected(std::string(kInvalidUtf8PathText));
  return json::Value(text);
}

}  // namespace vimo::common
