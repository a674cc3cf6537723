// The JSON query reader: a search request or a single query from any bytes either reads or
// fails with the JSON module's error; what reads prints in both of its forms.
#include <string>

#include "lib/engine/src/search/query/query.h"
#include "lib/engine/src/search/query/query_format.h"
#include "tests/fuzz/fuzz_check.h"

using namespace vimo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzz::as_text(data, size);
  if (auto request = engine::read_parsed_query(text)) {
    VIMO_FUZZ_CHECK(!engine::debug_form(*request).empty());
  } else {
    VIMO_FUZZ_CHECK(!request.error().to_string().empty());
  }
  if (auto query = engine::read_query(text)) {
    VIMO_FUZZ_CHECK(!engine::text_form(*query).empty());
    VIMO_FUZZ_CHECK(!engine::debug_form(*query).empty());
  } else {
    VIMO_FUZZ_CHECK(!query.error().to_string().empty());
  }
  return 0;
}
