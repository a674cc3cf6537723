// The manifest reader: the bytes of a plugin.json either read as a complete record or fail
// with a located message; a record writes back to a manifest that reads as the same record.
#include <string>

#include "src/extension/model/manifest_io.h"
#include "tests/fuzz/fuzz_check.h"

using namespace vimo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto extension = extension::parse_extension_from_slice(fuzz::as_text(data, size));
  if (!extension) {
    VIMO_FUZZ_CHECK(extension.error().to_string().find(" at line ") != std::string::npos);
    return 0;
  }
  std::string written = extension::write_extension_json(*extension);
  auto again = extension::parse_extension_from_slice(written);
  VIMO_FUZZ_CHECK(again.has_value());
  VIMO_FUZZ_CHECK(*again == *extension);
  return 0;
}
