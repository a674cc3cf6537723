/*
 * Combines uname and the os-release file into one header list, built on the first call and shared
 * by reference afterwards. identity_headers gathers the raw texts; os_version_text and arch_name
 * only transform what they are given. A source that cannot be read leaves an empty text, which
 * still yields a header value.
 */
#include "src/common/http/identity.h"

#include <sys/utsname.h>

#include <fstream>
#include <sstream>

#include "src/util/version/version.h"

namespace vimo::http {
namespace {

std::string visible_ascii(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c >= 0x20 && c < 0x7f) out += c;
  }
  return out;
}

// A file that cannot be opened yields an empty string, which makes identity_headers try the second
// path.
std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

std::string os_version_text(std::string_view os_release, std::string_view kernel_release) {
  std::string version = "0";
  std::size_t pos = 0;
  while (pos < os_release.size()) {
    std::size_t end = os_release.find('\n', pos);
    if (end == std::string_view::npos) end = os_release.size();
    std::string_view line = os_release.substr(pos, end - pos);
    pos = end + 1;
    if (!line.starts_with("VERSION_ID=")) continue;
    std::string_view value = line.substr(11);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    // An empty value keeps the previous one. Without a usable VERSION_ID the text starts with "0";
    // of several, the last non-empty one wins.
    if (!value.empty()) version = visible_ascii(value);
  }
  return version + " (" + visible_ascii(kernel_release) + ")";
}

std::string arch_name(std::string_view machine) {
  // Has to come before the "arm" prefix test, which would turn "arm64" into "arm".
  if (machine == "aarch64" || machine == "arm64") return "arm64";
  if (machine.starts_with("arm")) return "arm";
  if (machine == "i386" || machine == "i486" || machine == "i586" || machine == "i686") {
    return "x86";
  }
  if (machine.starts_with("mips")) return "mips";
  if (machine.starts_with("ppc") || machine.starts_with("powerpc")) return "powerpc";
  if (machine == "ia64") return "ia64";
  return "x86_64";
}

const HeaderList& identity_headers() {
  // A function-local static is initialised once even when several threads arrive together.
  static const HeaderList headers = [] {
    utsname names{};
    std::string release, machine;
    if (::uname(&names) == 0) {
      release = names.release;
      machine = names.machine;
    }
    std::string os_release = read_file("/etc/os-release");
    if (os_release.empty()) os_release = read_file("/usr/lib/os-release");
    return HeaderList{
        {"X-OS-NAME", "linux"},
        {"X-OS-VER", os_version_text(os_release, release)},
        {"X-OS-ARCH", arch_name(machine)},
        {"X-APP-NAME", "vimo-app"},
        {"X-APP-VER", std::string(util::kAppVersionText)},
    };
  }();
  return headers;
}

}  // namespace vimo::http
