// FileKvStores: key-value stores kept as one JSON object file per store in one folder (the
// program's data folder, see default_store_folder). The file of store "vimo_tauri_store" is
// <folder>/vimo_tauri_store.
//
// Loading: a missing file is an empty store. A file that cannot be read is an error (the
// store is not opened, so nothing overwrites it). A file that is not a JSON object
// (damaged, cut short, hand-edited wrongly) is moved aside to
// "<name>.damaged-<seconds since 1970>[-n]" in the same folder, an Error line is logged,
// and the store starts empty; when it cannot be moved aside the open fails, so the
// damaged file is never silently overwritten.
//
// Saving: after every change the whole object is written to a temporary file in the same
// folder, flushed to disk, and renamed over the store's file, so a crash leaves either the
// old or the new contents. Stores are cached by name for the life of the FileKvStores
// object. Any thread.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "src/settings/kv_store.h"

namespace vimo::settings {

// The data folder of the program: $XDG_DATA_HOME/rs.vimo.app (see src/os/folders).
KvResult<std::filesystem::path> default_store_folder();

// Removes the temporary files that saves cut short by a crash or a kill left in `folders`
// (os::remove_stale_temporary_files) and logs what was removed or could not be. Empty
// paths and missing folders are skipped. Called once at start-up, before anything in
// those folders is written.
void remove_interrupted_saves(std::initializer_list<std::filesystem::path> folders);

class FileKvStores : public KvStores {
 public:
  // The folder is created when the first store is opened. With an empty folder every open
  // fails (no data folder could be found).
  explicit FileKvStores(std::filesystem::path folder) : folder_(std::move(folder)) {}

  KvResult<std::shared_ptr<KvStore>> open(std::string_view name) override;

  const std::filesystem::path& folder() const { return folder_; }

 private:
  std::filesystem::path folder_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<KvStore>, std::less<>> stores_;
};

}  // namespace vimo::settings
