// Installing extensions from the store and from a local folder, and uninstalling them.
//
// An installation never leaves a half-written extension: the package is unpacked (or the
// folder copied) into a staging folder inside the extensions folder, its manifest checked
// and written there, and only then is the folder moved into place with one rename (an
// existing folder is exchanged atomically and deleted afterwards). A failure removes the
// staging folder and leaves any installed extension of the same id as it was; a process
// killed midway leaves only a staging folder, which the next start deletes
// (`remove_leftover_staging`). Uninstalling unregisters the extension first, then deletes
// its folder, which must lie inside the extensions folder by its real path.
//
// The installed-extensions list belongs to the extension management. Putting a folder in
// place and changing the list happen together under the list's write lock, so two
// installations of one extension cannot both add it, and no change to an installed
// manifest lands in a folder that is being replaced.
//
// Owned by the core's services; the coroutines may run concurrently on any task, resume on
// the caller's executor, and run file work on the blocking pool. A cancelled download
// aborts; file work already started runs to its end (and cleans up after itself).
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "src/extension/install/package.h"
#include "src/extension/management/extension_hotkeys.h"
#include "src/extension/management/installed.h"
#include "src/common/extension/extension.h"
#include "src/extension/model/install_error.h"
#include "src/runtime/runtime.h"
#include "src/server/http_client.h"

namespace vimo::extension::install {

// The installed extensions, or why there are none yet (the start-up has not loaded them).
using InstalledSource =
    std::function<std::expected<std::shared_ptr<management::InstalledExtensions>, std::string>()>;

struct InstallServices {
  runtime::Runtime& runtime;
  server::HttpClient& http;
  InstalledSource installed;
  std::shared_ptr<const management::ExtensionHotkeys> hotkeys;
  // <data folder>/third_party_extensions; empty when there is no data folder.
  std::filesystem::path extensions_folder;
  PackageLimits limits{};
  std::size_t max_package_bytes = 64u << 20;
};

// What an installation does with an installed extension of the same developer and id.
enum class Existing { kRefuse, kReplace };

using InstallResult = std::expected<void, InstallExtensionError>;

class Installer {
 public:
  explicit Installer(InstallServices services) : s_(std::move(services)) {}

  // Downloads store/extension/<id>/_download from the default server and installs it.
  // With kRefuse an installed extension of the manifest's developer and id fails with
  // AlreadyInstalled; with kReplace it is updated in place.
  runtime::Task<InstallResult> install_from_store(std::string id,
                                                  Existing existing = Existing::kRefuse);

  // Installs a copy of the folder `path` as developer "__local__" under the folder's name.
  runtime::Task<InstallResult> install_local(std::string path);

  // Unregisters the extension and deletes its folder. Error texts:
  // "The extension we are trying to uninstall [dev/id] does not exist", or
  // "failed to uninstall extension [developer D id I] due to error ...".
  runtime::Task<std::expected<void, std::string>> uninstall(std::string developer,
                                                            std::string id);

  // The installed main extensions now.
  std::expected<std::vector<Extension>, std::string> installed() const;

 private:
  // Blocking parts.
  InstallResult install_package(const std::string& archive, Existing existing);
  InstallResult install_folder(const std::string& path);
  InstallResult commit(Extension manifest, const std::filesystem::path& staged, Existing existing);
  std::expected<void, std::string> remove(const std::string& developer, const std::string& id);

  InstallServices s_;
};

// Deletes the staging folders that interrupted installations and removals left in
// `extensions_folder`, on the blocking pool; run at start-up before the installed
// extensions are loaded. Resumes on the caller's executor.
runtime::Task<void> remove_interrupted_installations(runtime::Runtime& runtime,
                                                     std::filesystem::path extensions_folder);

}  // namespace vimo::extension::install
