#include "src/extension/management/start_up.h"

#include "lib/common/panic.h"
#include "src/extension/management/built_in_manifests.h"
#include "src/runtime/offload.h"
#include "src/util/logging/log.h"

VIMO_LOG_TARGET("vimo_lib::extension");

namespace vimo::extension::management {

void InstalledExtensionsSlot::set(std::shared_ptr<InstalledExtensions> extensions) {
  std::lock_guard lock(mutex_);
  if (extensions_) panic("the installed extensions are already set, start-up ran twice");
  extensions_ = std::move(extensions);
}

std::shared_ptr<InstalledExtensions> InstalledExtensionsSlot::get() const {
  std::lock_guard lock(mutex_);
  return extensions_;
}

runtime::Task<std::expected<void, std::string>> init_extensions(ExtensionStartServices services) {
  LOG_TRACE("initializing extensions");
  // The work is named before it is awaited: g++ 12 miscompiles owning temporaries inside
  // a co_await expression.
  auto load = [folder = services.third_party_folder] { return load_installed_extensions(folder); };
  auto loaded = co_await runtime::run_blocking(services.runtime, std::move(load));
  if (!loaded) co_return std::unexpected(std::string("extension start-up cancelled"));
  if (!*loaded) co_return std::unexpected(loaded->error());
  services.installed.set(
      std::make_shared<InstalledExtensions>(std::move((*loaded)->extensions)));

  auto init_built_in = [folder = services.built_in_folder] {
    return init_built_in_extensions(folder);
  };
  auto built_in = co_await runtime::run_blocking(services.runtime, std::move(init_built_in));
  if (!built_in) co_return std::unexpected(std::string("extension start-up cancelled"));
  if (!*built_in) co_return std::unexpected(built_in->error());

  for (const Extension& extension : **built_in) {
    if (!extension.enabled) continue;
    LOG_TRACE("initializing built-in extensions [{}]", extension.id);
    if (extension.id == "Applications") {
      if (services.starters.applications) {
        std::expected<void, std::string> started = co_await services.starters.applications();
        if (!started) co_return started;
      }
    } else if (extension.id == "Calculator") {
      if (services.starters.calculator) services.starters.calculator();
    } else if (extension.id == "File Search") {
      if (services.starters.file_search) services.starters.file_search();
    } else {
      continue;
    }
    LOG_DEBUG("built-in extension [{}] initialized", extension.id);
  }
  co_return std::expected<void, std::string>{};
}

runtime::Task<std::expected<void, std::string>> init_extensions(runtime::Runtime& runtime,
                                                                InstalledExtensionsSlot& installed,
                                                                BuiltInStarters starters) {
  auto third_party = third_party_extensions_folder();
  if (!third_party) co_return std::unexpected(third_party.error());
  auto built_in = built_in_extensions_folder();
  if (!built_in) co_return std::unexpected(built_in.error());
  ExtensionStartServices services{runtime, installed, std::move(*third_party),
                                  std::move(*built_in), std::move(starters)};
  co_return co_await init_extensions(std::move(services));
}

}  // namespace vimo::extension::management
