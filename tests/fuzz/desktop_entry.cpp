// The key-file reader and the desktop-entry reader on top of it: any bytes give a key file
// whose listed keys all have values, and either an application entry or none.
#include <string>

#include "src/os/desktop_entries/desktop_entries.h"
#include "src/os/key_file/key_file.h"
#include "tests/fuzz/fuzz_check.h"

using namespace vimo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzz::as_text(data, size);
  os::KeyFile file = os::KeyFile::parse(text);
  for (const std::string& group : file.groups()) {
    VIMO_FUZZ_CHECK(file.has_group(group));
    for (std::string_view key : file.keys(group)) {
      const std::string* raw = file.get(group, key);
      VIMO_FUZZ_CHECK(raw != nullptr);
      (void)os::unescape_key_value(*raw);
      (void)os::split_key_list(*raw);
      (void)os::split_key_list(*raw, /*comma=*/true);
      (void)os::key_is_true(raw);
    }
  }

  static const os::DesktopContext context{.current_desktops = {"GNOME", "X-Test"},
                                          .program_folders = {}};
  auto entry =
      os::parse_desktop_entry(text, "/usr/share/applications/app.desktop", "app.desktop", context);
  if (entry) {
    VIMO_FUZZ_CHECK(!entry->name.empty());
    VIMO_FUZZ_CHECK(entry->id == "app.desktop");
  }
  return 0;
}
