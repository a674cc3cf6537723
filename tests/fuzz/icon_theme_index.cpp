// The icon-theme index reader: any bytes give a theme or none; every directory it keeps
// stays inside the theme's folder and answers the size questions of an icon lookup.
#include <string>

#include "src/os/icons/internal_icon_theme.h"
#include "tests/fuzz/fuzz_check.h"

using namespace vimo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto theme = os::detail::parse_icon_theme_index(fuzz::as_text(data, size));
  if (!theme) return 0;
  VIMO_FUZZ_CHECK(theme->roots.empty());
  for (const auto& dir : theme->directories) {
    VIMO_FUZZ_CHECK(dir.size > 0);
    VIMO_FUZZ_CHECK(dir.path.find("..") == std::string::npos);
    VIMO_FUZZ_CHECK(!dir.path.starts_with('/'));
    for (int wanted : {1, 16, 22, 24, 32, 48, 64, 128, 256, 512}) {
      bool matches = dir.matches(wanted);
      int distance = dir.distance(wanted);
      VIMO_FUZZ_CHECK(distance >= 0);
      VIMO_FUZZ_CHECK(!matches || dir.type == os::detail::IconDirectory::Type::kFixed ||
                      distance == 0);
    }
  }
  return 0;
}
