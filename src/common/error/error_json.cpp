/*
 * Renders nested errors and paths as plain JSON strings for use as record fields.
 */
#include "src/common/error/error_json.h"

#include "lib/common/error_chain.h"
#include "lib/common/utf8.h"
#include "lib/json/format.h"

namespace vimo::common {
json::Value error_as_text(ErrorRef error) { return json::Value(error_chain_to_string(error)); }

json::Value path_as_json(const std::filesystem::path& path) {
  const std::string& text = path.native();
  // Valid text stays unquoted, even with quotes or backslashes inside.
  return json::Value(is_valid_utf8(text) ? text : json::debug_quoted(text));
}

}  // namespace vimo::common
