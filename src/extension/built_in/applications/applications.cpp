/*
 * Brings the applications source up and keeps its index current. Start-up prepares the stores,
 * opens or builds the index, registers the search source and then the hotkeys; an unusable store
 * stops it, while index and hotkey failures are logged. Indexing runs as blocking work under a
 * process mutex and a folder lock, and the finished index is handed to the engine thread, which
 * keeps it in its job slot. Old generations are cleared after that handover.
 */
#include "src/extension/built_in/applications/applications.h"

#include <future>
#include <memory>
#include <mutex>

#include "src/extension/built_in/applications/app.h"
#include "src/extension/built_in/applications/application_index.h"
#include "src/extension/built_in/applications/applications_source.h"
#include "src/os/icons/icons.h"
#include "src/runtime/offload.h"
#include "src/settings/file_kv_store.h"
#include "src/util/logging/log.h"

VIMO_LOG_TARGET("vimo_lib::extension::built_in::application::with_feature");

namespace vimo::extension::applications {
namespace {

// Serialises indexing within this process and is taken before the folder lock, so threads here
// queue on the mutex and one at a time waits for the file.
std::mutex build_mutex;

// Hands `index` to the engine thread and waits until it is in place; the index it
// replaces is closed there.
bool install(EngineRuntime& engine, std::shared_ptr<ApplicationIndex> index) {
  // This blocks until the engine thread has run the job, so it must not be called on that thread,
  // which would then wait for itself.
  std::promise<void> installed;
  std::future<void> done = installed.get_future();
  // A promise can be moved but not copied; holding it in a shared_ptr keeps the lambda copyable.
  bool sent = engine.send(make_engine_job(
      std::string(kApplicationJob),
      [index = std::move(index), installed = std::make_shared<std::promise<void>>(
                                     std::move(installed))](std::any& slot) mutable {
        // Assigned before the promise is set, so the waiter can count on the slot's old index
        // having been let go. Code reading the slot must any_cast to exactly
        // `std::shared_ptr<ApplicationIndex>`.
        slot = std::move(index);
        installed->set_value();
      }));
  if (!sent) return false;
  // The engine thread drops queued jobs when it stops; the promise then breaks.
  try {
    done.get();
  } catch (const std::future_error&) {
    return false;
  }
  return true;
}

}  // namespace

std::expected<std::filesystem::path, std::string> application_index_folder() {
  auto folder = settings::default_store_folder();
  if (!folder) return std::unexpected(std::string("failed to find the local dir"));
  return *folder / kIndexFolderName;
}

std::expected<void, std::string> index_applications_blocking(EngineRuntime& engine,
                                                             settings::KvStores& stores,
                                                             bool rebuild) {
  std::lock_guard lock(build_mutex);
  auto root = application_index_folder();
  if (!root) return std::unexpected(root.error());
  // Another process (a second test, a program started twice) may work on the folder too.
  auto folder_lock = lock_index_folder(*root);
  if (!folder_lock) return std::unexpected("cannot lock [" + root->string() + "]");
  std::optional<ApplicationIndex> index;
  // Without `rebuild` an existing index is reused as it is, and applications installed since are
  // not looked for. A missing index and one that fails to open both leave `index` empty and lead
  // to a build.
  if (!rebuild) {
    auto opened = open_application_index(*root);
    if (!opened) {
      LOG_WARN("the applications index cannot be opened, it is built anew: {}", opened.error());
    } else {
      index = std::move(*opened);
    }
  }
  if (!index) {
    // Icons installed since the last build are found.
    os::clear_icon_cache();
    auto apps = collect_applications(stores);
    if (!apps) return std::unexpected(apps.error());
    auto built = build_application_index(*root, *apps);
    if (!built) return std::unexpected(built.error());
    index = std::move(*built);
  }
  // If the engine thread has stopped, a new generation is already published on disk, so a later
  // start can open it although this call reports an error.
  if (!install(engine, std::make_shared<ApplicationIndex>(std::move(*index)))) {
    return std::unexpected(std::string("the engine runtime thread is not running"));
  }
  // Must follow the install: until the old index is closed it holds the shared lock on its
  // generation, and the clean-up would keep that folder. The folder lock taken above is still
  // held, as the clean-up requires.
  remove_stale_generations(*root);
  return {};
}

runtime::Task<std::expected<void, std::string>> index_applications(ApplicationServices services,
                                                                   bool rebuild) {
  // The referenced engine and stores must outlive the job; `services` itself lives in the
  // coroutine frame during the wait.
  auto done = co_await runtime::run_blocking(services.runtime, [&engine = services.engine,
                                                                &stores = services.stores,
                                                                rebuild] {
    return index_applications_blocking(engine, stores, rebuild);
  });
  if (!done) co_return std::unexpected(std::string("indexing was cancelled"));
  co_return std::move(*done);
}

runtime::Task<std::expected<void, std::string>> prepare_applications(
    ApplicationServices services) {
  // Comes before indexing, because discovery reads the search folders that this step writes when
  // they are missing.
  auto prepared = prepare_application_stores(services.stores, default_app_search_paths());
  if (!prepared) co_return std::unexpected(std::move(prepared.error()));
  auto indexed = co_await index_applications(services, false);
  // Not passed on: the program starts without a usable application search, and a later re-index
  // can still supply the index.
  if (!indexed) {
    LOG_ERROR("indexing local applications failed, app search won't work, error [{}]",
              indexed.error());
  }
  co_return std::expected<void, std::string>();
}

void register_applications_source(const ApplicationServices& services,
                                  search::SearchSourceRegistry& registry) {
  registry.register_source(std::make_shared<ApplicationsSource>(services));
}

runtime::Task<std::expected<void, std::string>> init_applications(
    ApplicationServices services, search::SearchSourceRegistry& registry) {
  std::expected<void, std::string> prepared = co_await prepare_applications(services);
  if (!prepared) co_return prepared;
  register_applications_source(services, registry);
  // Copied into the callback, which can run long after this coroutine has finished. With no opener
  // set, a press just logs a warning.
  auto open_app = services.open_app;
  auto hotkeys = register_app_hotkeys(services.stores, services.hotkeys,
                                      [open_app](std::string path) {
                                        auto opened = open_app
                                                          ? open_app(path)
                                                          : std::expected<void, std::string>(
                                                                std::unexpected(std::string(
                                                                    "no opener is available")));
                                        if (!opened) {
                                          LOG_WARN("failed to open app due to [{}]",
                                                   opened.error());
                                        }
                                      });
  // The source is already registered at this point, so a hotkey that cannot be taken does not make
  // start-up fail.
  if (!hotkeys) LOG_ERROR("failed to register application hotkeys, error [{}]", hotkeys.error());
  co_return std::expected<void, std::string>();
}

}  // namespace vimo::extension::applications
