/*
 * Installs extensions from the store or from a local folder, and uninstalls them. The public
 * coroutines download or take a path, then run the disk work as a blocking job. Both kinds of
 * installation check the manifest, fill a staging folder inside the extensions folder and end in
 * commit, which moves that folder into place and updates the installed list under the list's lock.
 * Removal holds the same lock while it deletes the folder and the entry. Jobs capture the
 * installer by plain pointer, so it must outlive them.
 */
#include "src/extension/install/installer.h"

#include <system_error>
#include <utility>

#include "lib/common/utf8.h"
#include "lib/json/value.h"
#include "src/extension/install/folder_copy.h"
#include "src/extension/install/prepare.h"
#include "src/extension/install/staging.h"
#include "src/extension/install/store_client.h"
#include "src/extension/install/text_error.h"
#include "src/extension/management/install_entry.h"
#include "src/extension/management/manifest_file.h"
#include "src/extension/management/validation.h"
#include "src/extension/model/manifest_io.h"
#include "src/runtime/offload.h"
#include "src/server/server.h"
#include "src/util/logging/log.h"

VIMO_LOG_TARGET("vimo_lib::extension::third_party");

namespace vimo::extension::install {

namespace fs = std::filesystem;

namespace {

// Carries failures that have no error kind of their own, such as a missing data folder or a
// cancelled job, with the text as the only detail.
InstallExtensionError io_error(std::string text) {
  return InstallExtensionError::io_error_from(TextError{std::move(text)});
}

InstallExtensionError invalid(ExtensionPackageError source) {
  return install::InvalidExtension{std::move(source)};
}

// Removes a staging folder when the installation leaves it behind.
class StagingGuard {
 public:
  // Create the guard as soon as the staging folder exists, so that a failed unpack, copy or commit
  // does not leave a half-filled folder behind.
  explicit StagingGuard(fs::path path) : path_(std::move(path)) {}
  // A destructor has no way to return the failure, and the installation's own result is already
  // decided, so a folder that cannot be removed is only logged.
  ~StagingGuard() {
    if (auto removed = remove_folder(path_); !removed) LOG_WARN("{}", removed.error());
  }
  // A copy would remove the same folder a second time.
  StagingGuard(const StagingGuard&) = delete;
  StagingGuard& operator=(const StagingGuard&) = delete;

 private:
  fs::path path_;
};

// The folder name `path` ends in: trailing separators and "." parts do not count.
std::optional<std::string> last_component(const std::string& path) {
  // For "/a/b/./" the loop sees an empty name, then ".", then "b", which it returns. For "." the
  // parent is empty, so the loop ends and there is no name.
  fs::path p(path);
  std::string name;
  while (!p.empty()) {
    name = p.filename().string();
    if (!name.empty() && name != ".") break;
    fs::path parent = p.parent_path();
    // The root is its own parent, so without this test the loop would never end.
    if (parent == p) return std::nullopt;  // the root
    p = std::move(parent);
  }
  // ".." stops the loop like an ordinary name but does not say what the folder is called, so it is
  // refused here.
  if (p.empty() || name.empty() || name == "..") return std::nullopt;
  return name;
}

}  // namespace

// Returns a copy taken at this moment. Installations may change the list right afterwards, which
// is why commit repeats the duplicate check under the lock.
std::expected<std::vector<Extension>, std::string> Installer::installed() const {
  auto installed = s_.installed();
  if (!installed) return std::unexpected(installed.error());
  return (*installed)->snapshot();
}

runtime::Task<InstallResult> Installer::install_from_store(std::string id, Existing existing) {
  auto request = s_.http.get(std::string(server::kDefaultServerId),
                             store_extension_path(id, "/_download"), std::nullopt);
  http::HttpResult<http::HttpResponse> response = co_await std::move(request);
  if (!response) {
    co_return std::unexpected(
        install::DownloadFailure{http::serialize_http_request_error(response.error())});
  }
  // Tested before the body is read, so an unknown id is reported as NotFound and not as a broken
  // package.
  if (response->status == 404) co_return std::unexpected(install::NotFound{id});
  // The size cap applies while the body is read. A body that fails here ends as a DownloadFailure,
  // as a failed request does.
  auto read = response->body.read_all(s_.max_package_bytes);
  http::BodyResult<std::string> archive = co_await std::move(read);
  if (!archive) {
    // Wrapped as a request error so that the same serializer gives body failures and request
    // failures one form.
    http::HttpRequestError error = http::http_error::DecodeResponseError{archive.error()};
    co_return std::unexpected(
        install::DownloadFailure{http::serialize_http_request_error(error)});
  }
  // The archive is moved into the job, which keeps the bytes alive while the coroutine is
  // suspended.
  auto work = runtime::run_blocking(
      s_.runtime, [this, archive = std::move(*archive), existing] {
        return install_package(archive, existing);
      });
  std::optional<InstallResult> result = co_await std::move(work);
  // An empty optional means the job produced no result, which is different from a job that ran and
  // returned an error.
  if (!result) co_return std::unexpected(io_error("the installation was cancelled"));
  co_return std::move(*result);
}

// Takes no Existing choice: a local installation is refused when an extension of that name is
// already there.
runtime::Task<InstallResult> Installer::install_local(std::string path) {
  auto work = runtime::run_blocking(s_.runtime, [this, path = std::move(path)] {
    return install_folder(path);
  });
  std::optional<InstallResult> result = co_await std::move(work);
  if (!result) co_return std::unexpected(io_error("the installation was cancelled"));
  co_return std::move(*result);
}

runtime::Task<std::expected<void, std::string>> Installer::uninstall(std::string developer,
                                                                     std::string id) {
  auto work = runtime::run_blocking(s_.runtime, [this, developer = std::move(developer),
                                                 id = std::move(id)] {
    return remove(developer, id);
  });
  std::optional<std::expected<void, std::string>> result = co_await std::move(work);
  if (!result) co_return std::unexpected(std::string("the uninstallation was cancelled"));
  co_return std::move(*result);
}

InstallResult Installer::install_package(const std::string& archive, Existing existing) {
  // Only the manifest is read from the archive at this stage, so a bad or duplicate package is
  // refused before anything is written to disk.
  auto text = read_package_manifest(archive, s_.limits);
  if (!text) return std::unexpected(text.error());
  auto manifest = prepare_store_manifest(*text);
  if (!manifest) return std::unexpected(manifest.error());
  auto installed = this->installed();
  if (!installed) return std::unexpected(io_error(installed.error()));
  // An early answer that saves the unpacking; the deciding check is the one in commit.
  // Dereferencing `developer` relies on prepare_store_manifest having filled it in.
  if (existing == Existing::kRefuse &&
      management::is_extension_installed(*installed, *manifest->developer, manifest->id)) {
    return std::unexpected(install::AlreadyInstalled{});
  }
  // An empty path stands for having no data folder. Going on with it would make the staging path
  // relative to the working directory.
  if (s_.extensions_folder.empty()) return std::unexpected(io_error("no data folder"));
  auto staged = make_staging_folder(s_.extensions_folder);
  if (!staged) return std::unexpected(io_error(staged.error()));
  StagingGuard guard(*staged);
  if (auto unpacked = unpack_package(archive, *staged, s_.limits); !unpacked) {
    return std::unexpected(unpacked.error());
  }
  return commit(std::move(*manifest), *staged, existing);
}

// The folder's last component serves as the extension's id under the local developer. Duplicates
// can therefore be found before the manifest is read, and an installed name is reported even if
// plugin.json is missing.
InstallResult Installer::install_folder(const std::string& path) {
  std::optional<std::string> name = last_component(path);
  if (!name) return std::unexpected(invalid(package::NoFileName{path}));
  if (!is_valid_utf8(*name)) return std::unexpected(invalid(package::NonUtf8Encoding{path}));
  auto installed = this->installed();
  if (!installed) return std::unexpected(io_error(installed.error()));
  if (management::is_extension_installed(*installed, kLocalDeveloper, *name)) {
    return std::unexpected(install::AlreadyInstalled{});
  }
  fs::path source(path);
  fs::path manifest_path = source / "plugin.json";
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link counts as present and is left to the
  // read below. A source folder that does not exist also gives not_found, and is reported as a
  // missing plugin.json.
  if (fs::symlink_status(manifest_path, ec).type() == fs::file_type::not_found) {
    return std::unexpected(invalid(package::MissingPluginJson{}));
  }
  auto text = management::read_manifest_text(manifest_path);
  if (!text) return std::unexpected(invalid(package::ReadPluginJson{"'" + text.error() + "'"}));
  auto manifest = prepare_local_manifest(*text, *name);
  if (!manifest) return std::unexpected(manifest.error());
  if (s_.extensions_folder.empty()) return std::unexpected(io_error("no data folder"));
  // The copy goes into the extensions folder: a source holding that folder would copy
  // itself without end.
  if (is_inside(s_.extensions_folder, source)) {
    return std::unexpected(
        io_error("cannot copy folder [" + path + "] into itself: it holds the extensions folder"));
  }
  // Must come after the is_inside check, because staging is created within the extensions folder
  // and would otherwise become part of the source being copied.
  auto staged = make_staging_folder(s_.extensions_folder);
  if (!staged) return std::unexpected(io_error(staged.error()));
  StagingGuard guard(*staged);
  // The copy leaves out the top-level plugin.json; commit writes it from the prepared manifest.
  if (auto copied = copy_extension_folder(source, *staged); !copied) {
    // A name that is not UTF-8 is the package's fault and is reported as an invalid extension;
    // other copy failures are I/O errors.
    if (copied.error().kind == CopyError::Kind::kNonUtf8Name) {
      return std::unexpected(invalid(package::NonUtf8Encoding{copied.error().text}));
    }
    return std::unexpected(InstallExtensionError::io_error_from(copied.error()));
  }
  return commit(std::move(*manifest), *staged, Existing::kRefuse);
}

// Expects a filled staging folder that the caller guards. Everything that can be checked without
// the lock is done first, so a refusal there leaves installed folders untouched.
InstallResult Installer::commit(Extension manifest, const fs::path& staged, Existing existing) {
  // Copied because `manifest` is moved into the list further down, and kept as a plain string for
  // the checks and paths.
  const std::string developer = manifest.developer.value_or("");
  // Written while the folder is still in staging, so an installed folder does not appear in its
  // final place without its manifest.
  if (auto written = write_extension_file(staged / "plugin.json", manifest); !written) {
    return std::unexpected(io_error(written.error().to_string()));
  }
  if (auto outside = management::check_asset_paths(staged, manifest)) {
    return std::unexpected(io_error(*outside));
  }
  auto installed = s_.installed();
  if (!installed) return std::unexpected(io_error(installed.error()));
  // Declared outside the lambda because the old folder is removed after the lock has been
  // released.
  Placed placed;
  // Moving the folder and adding the entry happen under one lock, so no other writer of the list
  // can act between the two. The lambda must use the `_locked` functions, as the lock is already
  // held.
  InstallResult result = (*installed)->write([&](std::vector<Extension>& list) -> InstallResult {
    // Checked again under the lock: another installation may have added it meanwhile.
    if (existing == Existing::kRefuse &&
        management::is_extension_installed(list, developer, manifest.id)) {
      return std::unexpected(install::AlreadyInstalled{});
    }
    auto parent = developer_folder(s_.extensions_folder, developer);
    if (!parent) return std::unexpected(io_error(parent.error()));
    const fs::path target = *parent / manifest.id;
    // After this succeeds, a later failure has to be undone, because the folder is in place while
    // the list does not know it yet.
    auto moved = put_in_place(staged, target);
    if (!moved) return std::unexpected(io_error(moved.error()));
    placed = std::move(*moved);
    // Paths are resolved only after the move, since they must refer to the final folder and not to
    // staging. The page paths are skipped when the icons fail, so the first error is the one
    // reported.
    auto icons = management::canonicalize_icon_paths(target, manifest);
    auto resolved = icons ? management::canonicalize_page_paths(target, manifest) : icons;
    std::expected<void, std::string> added =
        resolved ? management::add_installed_extension_locked(list, *s_.hotkeys, std::move(manifest))
                 : std::unexpected(resolved.error().message());
    if (!added) {
      // The undo runs while the lock is still held, so others do not see a folder without its
      // entry. If the undo fails too, that is logged and the original error is still returned.
      if (auto undone = undo_put_in_place(staged, target, placed); !undone) {
        LOG_ERROR("{}", undone.error());
      }
      return std::unexpected(io_error(added.error()));
    }
    return {};
  });
  // An exchanged folder sits where the staging folder was, and the guard removes it; one
  // moved aside by two renames sits in a staging folder of its own.
  if (result && !placed.old_folder.empty() && placed.old_folder != staged) {
    // The new extension is already installed, so an old folder that cannot be removed costs disk
    // space but does not turn the result into a failure.
    if (auto removed = remove_folder(placed.old_folder); !removed) LOG_WARN("{}", removed.error());
  }
  return result;
}

std::expected<void, std::string> Installer::remove(const std::string& developer,
                                                   const std::string& id) {
  auto installed = s_.installed();
  if (!installed) return std::unexpected(installed.error());
  return (*installed)->write([&](std::vector<Extension>& list) -> std::expected<void, std::string> {
    // The folder goes first: when it cannot be moved away the extension stays listed and
    // working, and the uninstallation can be tried again.
    if (management::find_extension(list, {developer, id, std::nullopt}) == nullptr) {
      return std::unexpected("The extension we are trying to uninstall [" + developer + "/" + id +
                             "] does not exist");
    }
    auto deleted = delete_extension_folder(s_.extensions_folder, developer, id);
    if (!deleted) {
      return std::unexpected("failed to uninstall extension [developer " + developer + " id " +
                             id + "] due to error " + deleted.error());
    }
    // False means there was no folder to delete. That is only logged, so an extension whose folder
    // was deleted by hand can still be taken off the list.
    if (!*deleted) {
      LOG_WARN(
          "trying to uninstalling extension [developer {} id {}], but its directory does not "
          "exist",
          developer, id);
    }
    auto removed = management::remove_installed_extension_locked(list, *s_.hotkeys, developer, id);
    if (!removed) return std::unexpected(removed.error());
    if (removed->hotkey_error) return std::unexpected(*removed->hotkey_error);
    return {};
  });
}

runtime::Task<void> remove_interrupted_installations(runtime::Runtime& runtime,
                                                     fs::path extensions_folder) {
  // With no data folder there is nothing to sweep, and an empty path must not reach the cleanup.
  if (extensions_folder.empty()) co_return;
  auto work = runtime::run_blocking(runtime, [folder = std::move(extensions_folder)] {
    // The folders are already gone when the loop runs; it only records which ones were removed.
    for (const fs::path& removed : remove_leftover_staging(folder)) {
      LOG_INFO("removed [{}], left by an interrupted installation", removed.string());
    }
  });
  co_await std::move(work);
}

}  // namespace vimo::extension::install
