/*
 * Finds a newer release and puts it in place of the program's executable. A check walks the
 * endpoints until one gives an answer and remembers a newer release in `found_` under `mu_`; an
 * install copies that release out by its version, takes the `installing_` flag and starts the
 * download. The package is streamed into a `StagedFile` while progress goes out as events, and a
 * blocking step then flushes, verifies and renames it. Until that rename the installed program is
 * untouched, and leaving early at any step drops the staged file, whose destructor removes it.
 */
#include "src/update/updater.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <charconv>
#include <cerrno>
#include <cstring>

#include "lib/json/reader.h"
#include "src/common/http/requests.h"
#include "src/runtime/offload.h"
#include "src/update/signature.h"
#include "src/util/logging/log.h"
#include "src/util/version/version.h"

VIMO_LOG_TARGET("vimo_lib::update");

namespace vimo::update {
namespace {

using Failure = std::unexpected<std::string>;

constexpr std::string_view kStore = "vimo_tauri_store";
// Progress events are sent per this many bytes (and at the end), not per network piece.
constexpr std::uint64_t kProgressStep = 256u << 10;

// A missing key, a value that is not a text and an empty text all count as not set, so the caller
// keeps its built-in value.
std::optional<std::string> stored_text(settings::KvStore& store, std::string_view key) {
  std::optional<json::Value> value = store.get(key);
  if (!value || !value->is_string() || value->as_string().empty()) return std::nullopt;
  return value->as_string();
}

// Event names the interface's event facility accepts.
bool is_event_name(std::string_view name) {
  if (name.empty() || name.size() > 200) return false;
  // The loop variable is unsigned because `std::isalnum` is undefined for negative values, which a
  // plain `char` can hold for bytes above 127.
  for (unsigned char c : name) {
    if (!std::isalnum(c) && c != '-' && c != '/' && c != ':' && c != '_') return false;
  }
  return true;
}

std::string errno_text(int error) { return std::strerror(error); }

// The new executable while it is written: removed unless committed.
class StagedFile {
 public:
  StagedFile() = default;
  // Not copyable: two owners would close the same descriptor and unlink the same path twice.
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  ~StagedFile() { discard(); }

  // Must succeed before `write` or `install` is called. An executable that does not exist passes
  // the access check, since ENOENT is not among the errors tested, and the update is then staged
  // as a new file.
  std::expected<void, std::string> create(const std::filesystem::path& executable) {
    auto owned_elsewhere = [&] {
      return Failure(fmt::format(
          "cannot replace {}: it is not writable, so the program belongs to the system's "
          "package manager; update it with the package manager",
          executable.string()));
    };
    // A program the user may not write is not the user's to replace, even where its
    // folder would let a rename through.
    if (access(executable.c_str(), W_OK) != 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
      return owned_elsewhere();
    }
    // The staged file shares the executable's folder because `rename` cannot cross file systems.
    // For "/opt/vimo" the pattern is "/opt/.vimo.update-XXXXXX".
    std::string pattern =
        (executable.parent_path() / ("." + executable.filename().string() + ".update-XXXXXX"))
            .string();
    // Replaces the six X's in `pattern` with the name it created, so `pattern` is the real path
    // only after success; `path_` is set after that, and a failed creation leaves nothing to
    // unlink.
    fd_ = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd_ < 0) {
      // Saved at once, since formatting the message could change `errno`.
      int error = errno;
      if (error == EACCES || error == EPERM || error == EROFS) return owned_elsewhere();
      return Failure(fmt::format("cannot write the update beside {}: {}", executable.string(),
                                 errno_text(error)));
    }
    path_ = pattern;
    return {};
  }

  // One call may take just part of the bytes: if 60 of 100 are written, the loop goes on with the
  // remaining 40. An interrupted call wrote nothing and is repeated with the same bytes.
  std::expected<void, std::string> write(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Failure("cannot write the update package: " + errno_text(errno));
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return {};
  }

  // Flushes, verifies and renames over `executable` with its permissions. On failure the
  // file is gone before this returns.
  std::expected<void, std::string> install(const PublicKey& key, const Signature& signature,
                                           const std::filesystem::path& executable) {
    auto installed = try_install(key, signature, executable);
    if (!installed) discard();
    return installed;
  }

 private:
  // Runs after a failed `install` and again in the destructor; the reset descriptor and path make
  // the second run do nothing. Once committed, the staged name has become the executable, so just
  // the descriptor is closed.
  void discard() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    if (!committed_ && !path_.empty()) unlink(path_.c_str());
    path_.clear();
  }

  std::expected<void, std::string> try_install(const PublicKey& key, const Signature& signature,
                                               const std::filesystem::path& executable) {
    // The data must reach the disk before the rename, or a crash could leave the executable's name
    // on an incomplete file.
    if (fsync(fd_) != 0) return Failure("cannot write the update package: " + errno_text(errno));
    // Verifies through the descriptor that was written, not by opening the path again, so the
    // bytes checked belong to the very file that is renamed below.
    auto verified = verify_file(key, signature, fd_);
    if (!verified) return verified;
    struct stat st{};
    // `mkostemp` creates the file with mode 0600, so the old program's permission bits are carried
    // over, or 0755 when it cannot be read. The owner's execute bit is added in either case: 0644
    // becomes 0744. This precedes the rename so that the program appears under its name ready to
    // run.
    mode_t mode = stat(executable.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0755;
    if (fchmod(fd_, mode | S_IXUSR) != 0) {
      return Failure("cannot make the update executable: " + errno_text(errno));
    }
    // The name switches from the old file to the new one in one step; a running process keeps the
    // old file until it exits.
    if (std::rename(path_.c_str(), executable.c_str()) != 0) {
      return Failure(fmt::format("cannot replace {}: {}", executable.string(), errno_text(errno)));
    }
    committed_ = true;
    // Syncing the folder makes the rename itself durable. A failure here is ignored because the
    // new program is already in place.
    int dir = open(executable.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
      fsync(dir);
      close(dir);
    }
    return {};
  }

  int fd_ = -1;
  std::string path_;
  bool committed_ = false;
};

}  // namespace

UpdaterSettings stored_settings(settings::KvStores& stores, const UpdaterSettings& built_in) {
  UpdaterSettings out = built_in;
  auto store = stores.open(kStore);
  if (!store) {
    LOG_WARN("cannot open the store [{}]; the built-in update settings apply", kStore);
    return out;
  }
  // A stored endpoint replaces the whole built-in list instead of joining it. The three keys are
  // independent, so one may be stored while the others stay built in.
  if (auto endpoint = stored_text(**store, "update_endpoint")) out.endpoints = {*endpoint};
  if (auto endpoint = stored_text(**store, "update_snapshot_endpoint")) {
    out.snapshot_endpoints = {*endpoint};
  }
  if (auto key = stored_text(**store, "update_pubkey")) out.pubkey = *key;
  return out;
}

Task<std::expected<std::optional<Release>, std::string>> Updater::check(bool snapshot) {
  UpdaterSettings settings = s_.settings();
  std::vector<std::string> endpoints;
  // Regular endpoints follow as a fallback: snapshots [S] and regular [R] are asked in the order
  // S, R.
  if (snapshot) endpoints = settings.snapshot_endpoints;
  endpoints.insert(endpoints.end(), settings.endpoints.begin(), settings.endpoints.end());
  if (endpoints.empty()) co_return Failure(std::string("no update endpoint is configured"));

  auto local = util::parse_semver(s_.current_version);
  // Failures are logged as they occur, but the caller gets just the last one, and only when no
  // endpoint gave an answer.
  std::string last_failure;
  for (const std::string& endpoint : endpoints) {
    std::string url = render_endpoint(endpoint, s_.target, s_.arch, s_.current_version);
    auto response = co_await s_.http.send(http::HttpRequest{.url = url});
    if (!response) {
      last_failure = "the release manifest cannot be fetched: " + response.error().to_string();
      LOG_WARN("{}", last_failure);
      continue;
    }
    // A 204 is an answer, not a failure, so the endpoints after it are not asked.
    if (response->status == 204) co_return std::optional<Release>();  // nothing published
    auto text = co_await http::get_success_body_text(std::move(*response));
    if (!text) {
      last_failure = "the release manifest cannot be fetched: " + text.error().to_string();
      LOG_WARN("{}", last_failure);
      continue;
    }
    auto release = parse_manifest(*text);
    if (!release) {
      last_failure = release.error();
      LOG_WARN("{}", last_failure);
      continue;
    }
    auto remote = util::parse_semver(release->version);
    // If either version cannot be parsed, nothing is offered, and the check still counts as
    // successful.
    bool newer = local && remote && util::custom_version_comparator(*local, *remote);
    if (!remote) {
      LOG_ERROR("failed to parse the version '{}' fetch from the '.latest.json' file",
                release->version);
    }
    // Taken after the last `co_await`, so the mutex is not held while the coroutine is suspended.
    std::lock_guard lock(mu_);
    if (!newer) co_return std::optional<Release>();
    LOG_INFO("found the release [{}], newer than [{}]", release->version, s_.current_version);
    found_ = *release;
    co_return std::optional<Release>(std::move(*release));
  }
  co_return Failure(std::move(last_failure));
}

void Updater::emit(const std::string& client_id, json::Value payload) {
  // A client id that is no valid event name silences the progress without failing the
  // installation.
  if (is_event_name(client_id)) s_.events.emit(client_id, std::move(payload));
}

Task<std::expected<void, std::string>> Updater::install(std::string version,
                                                        std::string client_id) {
  std::optional<Release> release;
  {
    // Copied out under the lock, so a check running meanwhile can replace `found_` without
    // changing the release being installed.
    std::lock_guard lock(mu_);
    if (found_ && found_->version == version) release = found_;
  }
  if (!release) {
    co_return Failure(fmt::format(
        "no release {} was found by the last update check; check for updates again", version));
  }
  // `exchange` sets the flag and returns its former value in one step, so of two simultaneous
  // calls just one reads false and goes on.
  if (installing_.exchange(true)) {
    co_return Failure(std::string("an update is already being installed"));
  }
  auto result = co_await install_release(*release, client_id);
  installing_ = false;
  if (!result) {
    LOG_ERROR("installing the update [{}] failed: {}", version, result.error());
  } else {
    LOG_INFO("installed the update [{}] into [{}]", version, s_.executable.string());
  }
  co_return result;
}

Task<std::expected<void, std::string>> Updater::install_release(const Release& release,
                                                                const std::string& client_id) {
  // Key, signature and announced size are checked before any file is created or any byte is
  // downloaded.
  auto key = parse_public_key(s_.settings().pubkey);
  if (!key) co_return Failure(key.error());
  auto signature = parse_signature(release.signature);
  if (!signature) co_return Failure(signature.error());
  const std::uint64_t cap = s_.max_package_bytes;
  if (release.size && *release.size > cap) {
    co_return Failure(fmt::format("the update package ({} bytes) is larger than the limit of {} bytes",
                                  *release.size, cap));
  }

  // Shared with the blocking step, which may outlive a cancelled wait.
  auto staged = std::make_shared<StagedFile>();
  // Staging comes before the request, so a program the user may not replace is refused without a
  // download.
  if (auto created = staged->create(s_.executable); !created) co_return Failure(created.error());

  auto response = co_await s_.http.send(http::HttpRequest{.url = release.url, .unbounded = true});
  if (!response) co_return Failure("the update download failed: " + response.error().to_string());
  // Other success codes are refused too: a 206, for instance, carries just part of the package.
  if (response->status != 200) {
    co_return Failure("the update download failed: " + http::status_with_reason(response->status));
  }
  std::optional<std::uint64_t> length;
  if (auto header = http::find_header(response->headers, "Content-Length")) {
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(header->data(), header->data() + header->size(), n);
    // The header counts only if it is a number from end to end; "12x" or an overflowing value
    // leaves `length` empty, which skips the length checks and reports null to the page.
    if (ec == std::errc() && end == header->data() + header->size()) length = n;
  }
  if (length && *length > cap) {
    co_return Failure(fmt::format("the update package ({} bytes) is larger than the limit of {} bytes",
                                  *length, cap));
  }
  emit(client_id, json::Object{{"event", "Started"},
                               {"data", json::Object{{"contentLength",
                                                      length ? json::Value(*length)
                                                             : json::Value(nullptr)}}}});
  std::uint64_t received = 0;
  std::uint64_t unreported = 0;
  auto report = [&] {
    if (unreported == 0) return;
    emit(client_id, json::Object{{"event", "Progress"},
                                 {"data", json::Object{{"chunkLength", unreported}}}});
    unreported = 0;
  };
  for (;;) {
    auto piece = co_await response->body.next();
    if (!piece) co_return Failure("the update download broke off: " + piece.error().to_string());
    if (!*piece) break;
    received += (*piece)->size();
    // Checked before the write, so the staged file cannot outgrow the cap even when the server
    // sent no length or a wrong one.
    if (received > cap) {
      co_return Failure(fmt::format("the update package is larger than the limit of {} bytes", cap));
    }
    if (auto written = staged->write(**piece); !written) co_return Failure(written.error());
    unreported += (*piece)->size();
    // With pieces of 100 KiB, the third brings the count to 300 KiB, past the 256 KiB step, and
    // one event reports all 300. The call after the loop reports the rest, so the chunk lengths
    // add up to the bytes received.
    if (unreported >= kProgressStep) report();
  }
  report();
  if (length && received != *length) {
    co_return Failure(fmt::format("the update download is incomplete: {} of {} bytes", received,
                                  *length));
  }
  if (release.size && received != *release.size) {
    co_return Failure(fmt::format("the update package has {} bytes, the release names {}",
                                  received, *release.size));
  }
  // Reading back and hashing a large file is blocking work.
  auto installed = co_await runtime::run_blocking(
      s_.runtime, [staged, key = *key, signature = *signature, executable = s_.executable] {
        return staged->install(key, signature, executable);
      });
  // The outer result says whether the blocking step was waited for to its end, the inner one
  // whether the installation worked.
  if (!installed) co_return Failure(std::string("the update was cancelled"));
  if (!*installed) co_return Failure(installed->error());
  emit(client_id, json::Object{{"event", "Finished"}});
  co_return std::expected<void, std::string>();
}

const std::filesystem::path& own_executable() {
  // Resolved once, at the first call; later calls return the same path even after an update has
  // replaced the file. Linux adds " (deleted)" to the link when the running file has lost its
  // name, so "/opt/vimo (deleted)" is cut to "/opt/vimo". A link that cannot be read gives an
  // empty path.
  static const std::filesystem::path path = [] {
    std::error_code ec;
    std::filesystem::path p = std::filesystem::read_symlink("/proc/self/exe", ec);
    std::string text = p.string();
    constexpr std::string_view kDeleted = " (deleted)";
    if (text.ends_with(kDeleted)) text.resize(text.size() - kDeleted.size());
    return std::filesystem::path(text);
  }();
  return path;
}

}  // namespace vimo::update
