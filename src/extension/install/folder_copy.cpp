/*
 * Copies an extension's folder tree into a target, leaving out the top-level plugin.json.
 * `Copier::folder` lists a folder and passes its entries to `one`, which recurses into folders,
 * hands regular files to `file` and resolves links first. A link is replaced by the contents of
 * the file it names, provided that file lies inside the source. Entries of unsuitable kinds are
 * logged and skipped without failing the copy, whereas an I/O error stops it and leaves what was
 * already copied in the target.
 */
#include "src/extension/install/folder_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>

#include "lib/common/utf8.h"
#include "src/util/logging/log.h"

VIMO_LOG_TARGET("vimo_lib::extension::install");

namespace vimo::extension::install {

namespace fs = std::filesystem;

namespace {

CopyError io(std::string_view what, const fs::path& path, std::error_code ec) {
  return CopyError{CopyError::Kind::kIo,
                   std::string(what) + " [" + path.string() + "]: " + ec.message()};
}

// Reads `errno`, so it must be called before another system call can overwrite it.
std::error_code last_error() { return {errno, std::generic_category()}; }

// Matches component by component on canonical paths: "/a/bc" is not within "/a/b", and a folder is
// within itself.
bool within(const fs::path& path, const fs::path& root) {
  auto [root_end, path_it] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
  return root_end == root.end();
}

// Holds the canonical source root, the boundary that link targets are tested against at any depth.
class Copier {
 public:
  explicit Copier(fs::path root) : root_(std::move(root)) {}

  std::expected<void, CopyError> folder(const fs::path& from, const fs::path& to, bool top) {
    std::error_code ec;
    // An existing folder is not an error here, but its parent must exist. A file already present
    // in it still fails the copy, because `file` creates exclusively.
    fs::create_directory(to, ec);
    if (ec) return std::unexpected(io("cannot create folder", to, ec));
    // The listing is finished before anything is copied, so no folder handle stays open during the
    // recursion and a listing error shows up before this folder's entries are touched.
    std::vector<fs::directory_entry> entries;
    for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
      entries.push_back(*it);
    }
    if (ec) return std::unexpected(io("cannot list", from, ec));
    for (const fs::directory_entry& entry : entries) {
      std::string name = entry.path().filename().string();
      // Only top-level names must be valid UTF-8; deeper ones are copied byte for byte. The error
      // carries the raw name.
      if (top && !is_valid_utf8(name)) {
        return std::unexpected(CopyError{CopyError::Kind::kNonUtf8Name, name});
      }
      // A plugin.json in a subfolder is copied like other files.
      if (top && name == "plugin.json") continue;
      if (auto done = one(entry.path(), to / entry.path().filename()); !done) return done;
    }
    return {};
  }

 private:
  std::expected<void, CopyError> one(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    // Does not follow links, so a link to a folder is not taken for a folder and cannot lead the
    // recursion into a cycle.
    fs::file_status status = fs::symlink_status(from, ec);
    if (ec) return std::unexpected(io("cannot look at", from, ec));
    if (status.type() == fs::file_type::directory) return folder(from, to, false);
    if (status.type() == fs::file_type::symlink) {
      fs::path real = fs::canonical(from, ec);
      // Broken links, links to folders and links leading out of the root end up here, and the copy
      // goes on without them.
      if (ec || !within(real, root_) || !fs::is_regular_file(fs::symlink_status(real, ec))) {
        LOG_WARN("link [{}] is not copied: it does not name a file inside [{}]", from.string(),
                 root_.string());
        return {};
      }
      // The resolved path is passed because `file` opens with O_NOFOLLOW, which fails on a link.
      return file(real, to);
    }
    if (status.type() != fs::file_type::regular) {
      LOG_WARN("[{}] is not copied: it is neither a file nor a folder", from.string());
      return {};
    }
    return file(from, to);
  }

  std::expected<void, CopyError> file(const fs::path& from, const fs::path& to) {
    // O_NONBLOCK keeps the open from waiting for a writer if the path is a FIFO.
    int in = ::open(from.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) return std::unexpected(io("cannot open", from, last_error()));
    struct stat st {};
    // Checks the opened descriptor, so the kind tested is that of the very file being read, even
    // if the path changed since `one` looked at it.
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(in);
      LOG_WARN("[{}] is not copied: it is not a regular file", from.string());
      return {};
    }
    // O_EXCL refuses to overwrite. Of the source's mode only the owner's execute bit counts: 0700
    // becomes 0755 and 0640 becomes 0644, each less the umask.
    int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                     (st.st_mode & 0100) != 0 ? 0755 : 0644);
    if (out < 0) {
      // Saved first, since `close` may change `errno`.
      std::error_code err = last_error();
      ::close(in);
      return std::unexpected(io("cannot create", to, err));
    }
    std::expected<void, CopyError> result;
    char buffer[64 << 10];
    for (;;) {
      ssize_t n = ::read(in, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        result = std::unexpected(io("cannot read", from, last_error()));
        break;
      }
      if (n == 0) break;
      ssize_t done = 0;
      // One write may take fewer bytes than asked, so the rest is sent again from `done`; leaving
      // the loop with `done` below `n` means a write failed.
      while (done < n) {
        ssize_t w = ::write(out, buffer + done, static_cast<std::size_t>(n - done));
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) break;
        done += w;
      }
      if (done < n) {
        result = std::unexpected(io("cannot write", to, last_error()));
        break;
      }
    }
    ::close(in);
    // `close` can report a delayed write error, so it counts as a failed copy unless an earlier
    // error is already held. It stands first in the condition so that the descriptor is closed in
    // either case.
    if (::close(out) != 0 && result) result = std::unexpected(io("cannot write", to, last_error()));
    return result;
  }

  fs::path root_;
};

}  // namespace

bool is_inside(const fs::path& path, const fs::path& folder) {
  std::error_code ec;
  fs::path real_folder = fs::canonical(folder, ec);
  if (ec) return false;
  // `path` may not exist yet, so only its existing leading part is resolved, while `folder` must
  // exist. A failure to resolve either one answers false.
  fs::path real = fs::weakly_canonical(path, ec);
  return !ec && within(real, real_folder);
}

std::expected<void, CopyError> copy_extension_folder(const fs::path& source,
                                                     const fs::path& target) {
  std::error_code ec;
  // Resolved once up front, so the source may itself be a link and link targets are compared with
  // its real location.
  fs::path root = fs::canonical(source, ec);
  if (ec) return std::unexpected(io("cannot resolve", source, ec));
  return Copier(root).folder(root, target, true);
}

}  // namespace vimo::extension::install
