// The query-string parser: any bytes either parse into a tree, leaving a suffix of the text
// unread, or fail with a syntax error.
#include <string>

#include "lib/engine/src/search/parser/query_string_parser.h"
#include "tests/fuzz/fuzz_check.h"

using namespace vimo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzz::as_text(data, size);
  auto parsed = engine::parse_query_string(text);
  if (!parsed) {
    VIMO_FUZZ_CHECK(!parsed.error().to_string().empty());
    return 0;
  }
  // The unconsumed rest is a suffix of the text.
  VIMO_FUZZ_CHECK(parsed->remaining.size() <= text.size());
  VIMO_FUZZ_CHECK(parsed->remaining.empty() ||
                  parsed->remaining.data() + parsed->remaining.size() == text.data() + text.size());
  VIMO_FUZZ_CHECK(!engine::debug_form(parsed->root).empty());
  return 0;
}
