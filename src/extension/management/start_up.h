// Bringing the extensions up at start-up: the installed extensions loaded, their hotkeys
// registered and the list published with its two query sources ("extensions" and
// "Extension Store"), the applications' stores and index prepared, the built-in manifests
// brought up to date, and the enabled built-in extensions started (a disabled one registers
// no query source, so searches never ask it).
#pragma once

#include <expected>
#include <string>

#include "src/extension/management/services.h"
#include "src/runtime/runtime.h"

namespace vimo::extension::management {

// Runs once per process. A failure text ends it (the caller logs it and goes on); the
// steps done before stay done. A hotkey that cannot be registered is logged and the next
// one tried. Resumes on the caller's executor; file and hotkey work runs on the blocking
// pool.
runtime::Task<std::expected<void, std::string>> init_extensions(ExtensionServices services);

}  // namespace vimo::extension::management
