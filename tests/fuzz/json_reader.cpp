// The JSON text reader: any bytes either parse or fail with a located message; what parses
// writes back (compact and pretty) to text that reads as the same value.
#include <string>

#include "lib/json/reader.h"
#include "lib/json/writer.h"
#include "tests/fuzz/fuzz_check.h"

using namespace vimo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzz::as_text(data, size);
  auto value = json::parse(text);
  if (!value) {
    VIMO_FUZZ_CHECK(value.error().to_string().find(" at line ") != std::string::npos);
    return 0;
  }
  for (json::Style style : {json::Style::kCompact, json::Style::kPretty}) {
    std::string out;
    json::Writer(out, style).value(*value);
    auto again = json::parse(out);
    VIMO_FUZZ_CHECK(again.has_value());
    VIMO_FUZZ_CHECK(*again == *value);
  }
  // The pull reader skips what it reads whole.
  json::TextSource source(text);
  VIMO_FUZZ_CHECK(source.skip_value().has_value());
  VIMO_FUZZ_CHECK(source.finish().has_value());
  return 0;
}
