// The updater's readers of what a release server sends: the manifest either reads as a
// release with a version, an http(s) address and a signature, or fails with a message; the
// signature and key texts either read or fail, never more.
#include <string>

#include "src/update/release.h"
#include "src/update/signature.h"
#include "tests/fuzz/fuzz_check.h"

using namespace vimo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzz::as_text(data, size);
  auto release = update::parse_manifest(text);
  if (release) {
    VIMO_FUZZ_CHECK(!release->version.empty() && !release->signature.empty());
    VIMO_FUZZ_CHECK(release->url.starts_with("http://") || release->url.starts_with("https://"));
    VIMO_FUZZ_CHECK(update::release_to_json(*release, "0.10.0-2619").is_object());
    (void)update::parse_signature(release->signature);
  } else {
    VIMO_FUZZ_CHECK(!release.error().empty());
  }
  auto signature = update::parse_signature(text);
  if (!signature) VIMO_FUZZ_CHECK(!signature.error().empty());
  auto key = update::parse_public_key(text);
  if (!key) VIMO_FUZZ_CHECK(!key.error().empty());
  return 0;
}
