/*
 * Opens named stores that are each backed by one JSON file, and writes their changes back by
 * replacing that file as a whole. `open` checks the name and then, under one mutex, looks in the
 * cache, creates the folder, loads the file and caches the new store object. Loading separates a
 * missing file (empty store), a damaged one (moved aside) and an unreadable one (error). Later
 * changes arrive through the base class, whose `set` and `remove` call `FileKvStore::save` while
 * they hold the store's own lock.
 */
#include "src/settings/file_kv_store.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

#include "lib/json/reader.h"
#include "lib/json/writer.h"
#include "src/os/files/atomic_file.h"
#include "src/os/folders/folders.h"
#include "src/settings/memory_kv_store.h"
#include "src/util/logging/log.h"

VIMO_LOG_TARGET("vimo_lib::settings::kv_store");

namespace vimo::settings {
namespace fs = std::filesystem;

namespace {

std::string errno_text(int error) {
  return std::error_code(error, std::generic_category()).message();
}

// Turns a failed step into a message that names the file involved: a failed write names the path
// the error carries, the other steps name the target the caller knows.
KvResult<void> write_atomically(const std::string& store, const fs::path& target,
                                const std::string& data) {
  auto written = os::replace_file_atomically(target, data);
  if (written) return {};
  using Step = os::AtomicWriteError::Step;
  const os::AtomicWriteError& e = written.error();
  std::string what = e.step == Step::kCreateTemporary
                         ? fmt::format("cannot create a temporary file for {}", target.string())
                     : e.step == Step::kWriteTemporary
                         ? fmt::format("cannot write {}", e.path.string())
                         : fmt::format("cannot replace {}", target.string());
  return std::unexpected(
      KvStoreError{store, fmt::format("{}: {}", what, errno_text(e.code.value()))});
}

// The base class holds the contents and the lock; this class adds only the path and the write to
// disk.
class FileKvStore : public MemoryKvStore {
 public:
  FileKvStore(std::string name, fs::path path, json::Object contents)
      : MemoryKvStore(std::move(name), std::move(contents)), path_(std::move(path)) {}

 protected:
  // Runs with the base class's non-recursive mutex held, so it works from `contents` and `name()`,
  // which takes no lock. Calling `get` or `entries` here would deadlock.
  KvResult<void> save(const json::Object& contents) override {
    return write_atomically(name(), path_, json::to_compact(json::Value(contents)));
  }

 private:
  fs::path path_;
};

// Moves a damaged store file aside under a name that is not taken yet.
KvResult<fs::path> move_aside(const std::string& store, const fs::path& path) {
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
  // Two moves within one second would get the same name, so a counter follows: for store "s" at
  // second 1000 the names tried are "s.damaged-1000", "s.damaged-1000-1" and so on up to "-99".
  for (int n = 0; n < 100; ++n) {
    fs::path aside = path;
    aside +=
        n == 0 ? fmt::format(".damaged-{}", seconds) : fmt::format(".damaged-{}-{}", seconds, n);
    std::error_code ec;
    // `rename` silently replaces an existing file, so a taken name is skipped to keep an earlier
    // damaged copy. A name that cannot be checked counts as taken.
    if (fs::exists(aside, ec) || ec) continue;
    if (::rename(path.c_str(), aside.c_str()) != 0) {
      return std::unexpected(
          KvStoreError{store, fmt::format("cannot move the damaged file {} aside: {}",
                                          path.string(), errno_text(errno))});
    }
    return aside;
  }
  // No usable name among the hundred: the damaged file stays where it is and the caller gets an
  // error.
  return std::unexpected(
      KvStoreError{store, fmt::format("cannot move the damaged file {} aside", path.string())});
}

// The file's bytes; nullopt when there is no file.
KvResult<std::optional<std::string>> read_file(const std::string& store, const fs::path& path) {
  // Takes the error number as an argument because `close` may change `errno` before the message is
  // built.
  auto fail = [&](int error) {
    return std::unexpected(
        KvStoreError{store, fmt::format("cannot read {}: {}", path.string(), errno_text(error))});
  };
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // Only a missing file means "no store yet". Any other failure, such as denied permission, must
    // stay an error, or the next save would replace contents nobody has read.
    if (errno == ENOENT) return std::optional<std::string>();
    return fail(errno);
  }
  std::string text;
  char buffer[1 << 14];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    // A folder in the file's place ends up here: it opens read-only, but reading it fails.
    if (n < 0) {
      if (errno == EINTR) continue;
      int error = errno;
      ::close(fd);
      return fail(error);
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return std::optional<std::string>(std::move(text));
}

KvResult<json::Object> load(const std::string& store, const fs::path& path) {
  KvResult<std::optional<std::string>> text = read_file(store, path);
  if (!text) return std::unexpected(std::move(text.error()));
  // No file at all is a new store. An existing file of zero bytes goes on to the parser, fails
  // there and is treated as damaged.
  if (!*text) return json::Object{};
  json::Result<json::Value> parsed = json::parse(**text);
  if (parsed && parsed->is_object()) return std::move(parsed->as_object());

  std::string problem = parsed ? "its contents are not a JSON object" : parsed.error().to_string();
  // The move has to come before the empty store is returned, since the first save of that store
  // replaces whatever is at `path`.
  KvResult<fs::path> aside = move_aside(store, path);
  if (!aside) {
    LOG_ERROR("store [{}] at [{}] is damaged ({}), and it could not be moved aside: {}", store,
              path.string(), problem, aside.error().message);
    return std::unexpected(std::move(aside.error()));
  }
  LOG_ERROR("store [{}] at [{}] is damaged ({}); it was moved to [{}] and the store starts empty",
            store, path.string(), problem, aside->string());
  return json::Object{};
}

}  // namespace

KvResult<fs::path> default_store_folder() {
  std::optional<fs::path> data = os::data_home();
  if (!data) {
    return std::unexpected(
        KvStoreError{"", "no data folder: neither XDG_DATA_HOME nor HOME is an absolute path"});
  }
  return *data / "rs.vimo.app";
}

void remove_interrupted_saves(std::initializer_list<fs::path> folders) {
  // A failure in one folder is logged and the loop goes on, so it does not keep the others from
  // being tidied.
  for (const fs::path& folder : folders) {
    if (folder.empty()) continue;
    auto removed = os::remove_stale_temporary_files(folder);
    if (!removed) {
      LOG_ERROR("cannot remove the temporary files of interrupted saves in [{}]: {}",
                folder.string(), removed.error().message());
    } else if (*removed > 0) {
      LOG_WARN("removed {} temporary files of interrupted saves in [{}]", *removed,
               folder.string());
    }
  }
}

KvResult<std::shared_ptr<KvStore>> FileKvStores::open(std::string_view name) {
  // The name becomes the last part of the path, so this check keeps the file directly inside the
  // folder.
  if (!is_valid_store_name(name)) {
    return std::unexpected(KvStoreError{std::string(name), "invalid store name"});
  }
  // Joining an empty folder with the name would give a relative path, and the store would land in
  // the current directory.
  if (folder_.empty()) {
    return std::unexpected(KvStoreError{
        std::string(name), "no data folder: neither XDG_DATA_HOME nor HOME is an absolute path"});
  }
  // Held through the load: two threads opening the same name at once would otherwise get two
  // objects, and each save of one would undo the changes of the other.
  std::lock_guard lock(mutex_);
  if (auto it = stores_.find(name); it != stores_.end()) return it->second;

  std::string store(name);
  std::error_code ec;
  fs::create_directories(folder_, ec);
  // `ec` is what tells failure here; the returned bool is also false when the folder already
  // exists.
  if (ec) {
    return std::unexpected(KvStoreError{
        store, fmt::format("cannot create the folder {}: {}", folder_.string(), ec.message())});
  }
  fs::path path = folder_ / store;
  KvResult<json::Object> contents = load(store, path);
  // A failed load is not cached, so a later `open` of the same name tries the file again.
  if (!contents) return std::unexpected(std::move(contents.error()));
  auto opened = std::make_shared<FileKvStore>(store, path, std::move(*contents));
  stores_.emplace(store, opened);
  return opened;
}

}  // namespace vimo::settings
