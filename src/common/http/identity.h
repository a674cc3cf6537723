// The identity of the running program that every server request carries: five headers
// built once on first use and kept for the life of the process.
//
//   X-OS-NAME   "linux"
//   X-OS-VER    the distribution's VERSION_ID from /etc/os-release, a space and the kernel
//               release in parentheses: "12 (6.1.0-18-amd64)"
//   X-OS-ARCH   the processor architecture: "x86_64", "arm64", "x86", "arm", ...
//   X-APP-NAME  "vimo-app"
//   X-APP-VER   the built-in application version, "0.10.0-2619"
//
// Values are cleaned to visible ASCII so they are always valid header values. Any thread.
#pragma once

#include <string>
#include <string_view>

#include "src/common/http/http_client.h"

namespace vimo::http {

const HeaderList& identity_headers();

// The X-OS-VER text from the contents of /etc/os-release and the kernel release.
std::string os_version_text(std::string_view os_release, std::string_view kernel_release);
// The X-OS-ARCH name for a kernel machine name (uname -m).
std::string arch_name(std::string_view machine);

}  // namespace vimo::http
