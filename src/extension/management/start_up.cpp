/*
 * Brings the extensions up in one coroutine that hops between the caller's executor and the
 * blocking pool. A pool job's result has two layers: an empty outer one means the job was
 * cancelled, the inner one carries the job's own result or error text. The installed list is
 * created once and shared, first with the hotkey job, then with the slot that commands read, then
 * with the query source, so they all work on the same object. The slot guards its pointer with a
 * mutex and accepts one list only, so the coroutine must not run twice on the same slot.
 */
#include "src/extension/management/start_up.h"

#include "lib/common/panic.h"
#include "src/extension/management/built_in_manifests.h"
#include "src/extension/management/extension_sources.h"
#include "src/runtime/offload.h"
#include "src/util/logging/log.h"

VIMO_LOG_TARGET("vimo_lib::extension");

namespace vimo::extension::management {

void InstalledExtensionsSlot::set(std::shared_ptr<InstalledExtensions> extensions) {
  std::lock_guard lock(mutex_);
  // The check and the assignment below share one lock, so of two concurrent callers the second one
  // sees the first one's list and panics.
  if (extensions_) {
    panic("while trying to set the global third party extension search source variable "
          "THIRD_PARTY_EXTENSIONS_SEARCH_SOURCE, we found it is already set, which should not "
          "happen");
  }
  extensions_ = std::move(extensions);
}

std::shared_ptr<InstalledExtensions> InstalledExtensionsSlot::get() const {
  std::lock_guard lock(mutex_);
  // Returns a copy of the pointer made under the lock; the caller's copy keeps the list alive
  // after the lock is released.
  return extensions_;
}

namespace {

const std::string kCancelled = "extension start-up cancelled";

// Registers the hotkeys of every enabled installed extension; one that fails is logged.
void register_installed_hotkeys(const InstalledExtensions& installed,
                                const ExtensionHotkeys& hotkeys) {
  installed.read([&](const std::vector<Extension>& list) {
    for (const Extension& extension : list) {
      if (!extension.enabled) continue;
      if (auto registered = hotkeys.register_all(extension); !registered) {
        LOG_WARN("failed to register the hotkeys of extension [{}], error [{}]", extension.id,
                 registered.error());
      }
    }
  });
}

}  // namespace

runtime::Task<std::expected<void, std::string>> init_extensions(ExtensionServices services) {
  LOG_TRACE("initializing extensions");
  auto loaded = co_await runtime::run_blocking(
      services.runtime,
      [folder = services.third_party_folder] { return load_installed_extensions(folder); });
  // The outer layer is tested before the inner one is touched: only a job that ran has a loader
  // result or loader error to read.
  if (!loaded) co_return std::unexpected(kCancelled);
  if (!*loaded) co_return std::unexpected(loaded->error());
  auto installed = std::make_shared<InstalledExtensions>(std::move((*loaded)->extensions));

  auto hotkeys = services.hotkeys;
  // Captures shared pointers by value, so the job owns what it uses while it runs on another
  // thread. Without a hotkey service it does nothing.
  auto register_hotkeys = [installed, hotkeys] {
    if (hotkeys) register_installed_hotkeys(*installed, *hotkeys);
  };
  if (!co_await runtime::run_blocking(services.runtime, std::move(register_hotkeys))) {
    co_return std::unexpected(kCancelled);
  }
  // Published only after the hotkey job has ended, so a cancelled job leaves the slot empty and no
  // source registered.
  services.installed->set(installed);
  services.registry.register_source(
      std::make_shared<InstalledExtensionsSource>(services.runtime, installed,
                                                  services.file_grants));
  services.registry.register_source(std::make_shared<ExtensionStoreSource>());

  if (services.built_ins.prepare_applications) {
    // Awaited before the built-in manifests are read, because it must run even when they say
    // Applications is disabled. A failure here also keeps the calculator and file search from
    // starting.
    std::expected<void, std::string> prepared = co_await services.built_ins.prepare_applications();
    if (!prepared) co_return prepared;
  }

  auto init_built_in = [folder = services.built_in_folder] {
    return init_built_in_extensions(folder);
  };
  auto built_in = co_await runtime::run_blocking(services.runtime, std::move(init_built_in));
  if (!built_in) co_return std::unexpected(kCancelled);
  if (!*built_in) co_return std::unexpected(built_in->error());

  for (const Extension& extension : **built_in) {
    if (!extension.enabled) continue;
    LOG_TRACE("initializing built-in extensions [{}]", extension.id);
    if (extension.id == "Applications") {
      if (services.built_ins.applications) services.built_ins.applications();
      // The key-value stores are captured by reference and the hotkey service as a plain pointer,
      // so both must outlive the job.
      auto app_hotkeys = [&stores = services.stores, service = services.app_hotkeys,
                          open_app = services.open_app] {
        return applications::register_app_hotkeys(stores, service, open_app);
      };
      auto registered = co_await runtime::run_blocking(services.runtime, std::move(app_hotkeys));
      if (!registered) co_return std::unexpected(kCancelled);
      // Each failed hotkey is logged where it failed; the other built-ins still start.
      if (!*registered) LOG_WARN("some application hotkeys are not registered: {}", registered->error());
    } else if (extension.id == "Calculator") {
      if (services.built_ins.calculator) services.built_ins.calculator();
    } else if (extension.id == "File Search") {
      if (services.built_ins.file_search) services.built_ins.file_search();
      // The indexer's settings go over the session bus, which start-up does not wait for;
      // a desktop without a file indexer still starts everything else.
      services.built_ins.set_crawl_scope_later(services.runtime);
    } else {
      // An id without a branch above starts nothing and skips the "initialized" log line below.
      continue;
    }
    LOG_DEBUG("built-in extension [{}] initialized", extension.id);
  }
  co_return std::expected<void, std::string>{};
}

}  // namespace vimo::extension::management
