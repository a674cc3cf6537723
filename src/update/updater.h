// The updater: looks for a newer release of the program in a release manifest, downloads
// the release's package, checks its signature and installs it in place of the program's
// own executable; the program then restarts into it.
//
// The package is the program's executable itself, signed detached: the manifest names its
// address and carries its signature, which covers exactly the bytes that get installed.
// The manifest, fetched from the first endpoint that answers (the snapshot endpoints
// first when snapshots are asked for), is a JSON object:
//   {"version": "0.10.1-2700", "notes": "...", "pub_date": "...", "url": "https://...",
//    "signature": "<base64 of the signature file>", "size": 12345678}
// (`notes`, `pub_date` and `size` optional). A release is offered when
// `util::custom_version_comparator` says it is newer than the running version.
//
// Installing streams the package into a new file beside the executable (never holding it
// in memory), caps its size, checks its length and signature, then renames it over the
// executable. Any failure (a refused signature, a broken or short download, a full disk)
// removes the new file and leaves the installed program as it was. An executable in a
// folder the user cannot write is the system's package manager's: a clear error says so.
// Only the release the last check found can be installed: the page names it by version.
//
// Progress goes to the page as events named by the caller's client id, each a JSON object
// {"event": "Started", "data": {"contentLength": n}} (n null when the server sends no
// length), {"event": "Progress", "data": {"chunkLength": n}} and {"event": "Finished"}.
//
// An `Updater` is shared by the commands; its members may be called from any task.
// Coroutines resume on the caller's executor.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lib/json/value.h"
#include "src/common/http/http_client.h"
#include "src/ports/event_sink.h"
#include "src/runtime/runtime.h"
#include "src/settings/kv_store.h"
#include "src/update/release.h"

namespace vimo::update {

using runtime::Task;

// The stored settings laid over `built_in`: the keys `update_endpoint`,
// `update_snapshot_endpoint` and `update_pubkey` of the store `vimo_tauri_store`, when set
// to a text.
UpdaterSettings stored_settings(settings::KvStores& stores, const UpdaterSettings& built_in);

inline constexpr std::uint64_t kDefaultMaxPackageBytes = 512ull << 20;

struct UpdateServices {
  runtime::Runtime& runtime;
  http::HttpClient& http;
  EventSink& events;
  std::function<UpdaterSettings()> settings;
  // The program's executable, as it was named when the program started.
  std::filesystem::path executable;
  std::string current_version;
  std::string target = "linux";
  std::string arch;
  std::uint64_t max_package_bytes = kDefaultMaxPackageBytes;
};

class Updater {
 public:
  explicit Updater(UpdateServices services) : s_(std::move(services)) {}

  // The newer release, or nothing when the running version is the newest. Fails when no
  // endpoint gave a readable manifest. A release found is remembered for `install`.
  Task<std::expected<std::optional<Release>, std::string>> check(bool snapshot);

  // Downloads, verifies and installs the release of `version` found by the last check,
  // emitting progress on `client_id`. One installation at a time.
  Task<std::expected<void, std::string>> install(std::string version, std::string client_id);

  const UpdateServices& services() const { return s_; }

 private:
  Task<std::expected<void, std::string>> install_release(const Release& release,
                                                         const std::string& client_id);
  void emit(const std::string& client_id, json::Value payload);

  UpdateServices s_;
  std::mutex mu_;
  std::optional<Release> found_;  // guarded by mu_
  std::atomic<bool> installing_{false};
};

// The program's executable as named when first asked (/proc/self/exe): ask at start-up,
// before anything can replace it.
const std::filesystem::path& own_executable();

}  // namespace vimo::update
