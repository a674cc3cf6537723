// The extension package reader: any bytes either give the manifest's text or fail as an
// archive that cannot be read; unpacking writes only plain files and folders, and only
// inside the folder it was given.
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "src/extension/install/package.h"
#include "tests/fuzz/fuzz_check.h"

using namespace vimo;
namespace fs = std::filesystem;

namespace {

// A private folder for the run, holding the unpack target "pkg" and nothing else.
const fs::path& base_folder() {
  static const fs::path base = [] {
    std::string pattern = (fs::temp_directory_path() / "vimo-fuzz-package-XXXXXX").string();
    VIMO_FUZZ_CHECK(::mkdtemp(pattern.data()) != nullptr);
    return fs::path(pattern);
  }();
  return base;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view archive = fuzz::as_text(data, size);
  const extension::install::PackageLimits limits{
      .max_entries = 64, .max_unpacked_bytes = 1 << 20, .max_manifest_bytes = 64 << 10};

  if (auto manifest = extension::install::read_package_manifest(archive, limits)) {
    VIMO_FUZZ_CHECK(manifest->size() <= limits.max_manifest_bytes);
  } else {
    VIMO_FUZZ_CHECK(!manifest.error().to_string().empty());
  }

  const fs::path& base = base_folder();
  fs::path folder = base / "pkg";
  fs::create_directory(folder);
  (void)extension::install::unpack_package(archive, folder, limits);
  std::uintmax_t bytes = 0;
  for (auto it = fs::recursive_directory_iterator(base); it != fs::recursive_directory_iterator();
       ++it) {
    const fs::path& path = it->path();
    fs::path inside = path.lexically_relative(folder);
    VIMO_FUZZ_CHECK(path == folder || (!inside.empty() && *inside.begin() != ".."));
    auto status = it->symlink_status();
    VIMO_FUZZ_CHECK(fs::is_regular_file(status) || fs::is_directory(status));
    if (fs::is_regular_file(status)) bytes += it->file_size();
  }
  VIMO_FUZZ_CHECK(bytes <= limits.max_unpacked_bytes);
  fs::remove_all(folder);
  return 0;
}
