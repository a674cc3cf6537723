/*
 * Reads a ZIP held in memory in two independent passes, each with its own reader over the same
 * bytes. The manifest pass scans entries until it finds the root manifest and returns its text
 * without touching the disk. The unpacking pass feeds the entries one by one to an `Unpacker`,
 * which checks the name and type before creating anything and keeps running totals for the limits.
 * Files are created relative to open folder descriptors, not by joined path strings. Failures
 * travel back as `std::expected` values, and destructors release the descriptors and the reader.
 */
#include "src/extension/install/package.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "lib/common/utf8.h"
#include "src/extension/install/text_error.h"

namespace vimo::extension::install {

namespace {

// Compared with the whole entry name, case included: "sub/plugin.json" is an ordinary file and
// gets unpacked.
constexpr std::string_view kManifestName = "plugin.json";
constexpr std::size_t kChunk = 64 << 10;

// Used both for archives that cannot be decoded and for entries refused by policy, so callers tell
// the two apart only by the text.
InstallExtensionError decoding(std::string text) {
  return InstallExtensionError::zip_archive_decoding_from(TextError{std::move(text)});
}

InstallExtensionError io_error(std::string text) {
  return InstallExtensionError::io_error_from(TextError{std::move(text)});
}

// Takes the reason from `errno`, so call it directly after the failing system call, before
// anything else can overwrite the value.
InstallExtensionError io_error(std::string_view what, std::string_view name) {
  std::error_code ec(errno, std::generic_category());
  return io_error(std::string(what) + " [" + std::string(name) + "]: " + ec.message());
}

struct ArchiveCloser {
  void operator()(archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveCloser>;

// Sole owner of a descriptor; -1 means none. Declaring the moves removes the copies, so no
// descriptor is closed twice.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  // Swapping hands the old descriptor to `other`, whose destructor closes it. When `entry` steps
  // down from "a" to "a/b", the descriptor of "a" is closed as the loop's `next` goes out of
  // scope.
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_;
};

// The library returns null when it has recorded no error, and a `std::string` must not be built
// from null.
std::string archive_text(archive* a) {
  const char* text = archive_error_string(a);
  return text != nullptr ? text : "unknown archive error";
}

// The archive over `bytes`, read as ZIP only, through its central directory.
std::expected<ArchivePtr, InstallExtensionError> open_zip(std::string_view bytes) {
  // The reader does not copy the bytes it is opened on, so the buffer behind `bytes` has to
  // outlive the returned pointer.
  ArchivePtr a(archive_read_new());
  if (!a) return std::unexpected(decoding("cannot make an archive reader"));
  archive_read_support_format_zip_seekable(a.get());
  if (archive_read_open_memory(a.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
    return std::unexpected(decoding("invalid Zip archive: " + archive_text(a.get())));
  }
  return a;
}

// The next entry; nullptr at the end of the archive. Warnings (such as names the locale
// cannot show) do not stop the reading.
std::expected<archive_entry*, InstallExtensionError> next_entry(archive* a) {
  // The entry belongs to the reader and is reused by the next header call; take what is needed
  // from it before advancing.
  archive_entry* entry = nullptr;
  int r = archive_read_next_header(a, &entry);
  if (r == ARCHIVE_EOF) return nullptr;
  if (r < ARCHIVE_WARN) return std::unexpected(decoding("invalid Zip archive: " + archive_text(a)));
  return entry;
}

// Falls back to the raw stored bytes when the name has no UTF-8 form. Both passes use this
// function, so they agree on which entry is the manifest.
std::optional<std::string> entry_name(archive_entry* entry) {
  const char* name = archive_entry_pathname_utf8(entry);
  if (name == nullptr) name = archive_entry_pathname(entry);
  if (name == nullptr) return std::nullopt;
  return std::string(name);
}

// The parts of `name` when it is a relative path that stays inside the folder; empty
// parts ("a//b", a final "/") are dropped.
std::optional<std::vector<std::string>> safe_parts(std::string_view name) {
  if (name.empty() || name.front() == '/') return std::nullopt;
  std::vector<std::string> parts;
  std::size_t start = 0;
  // `<=` lets the loop visit the empty part after a final "/". "a//b/" gives {"a", "b"} and "./"
  // gives an empty list, while "a/../b" is refused even though it would resolve to a place inside.
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view part = name.substr(start, end - start);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") parts.emplace_back(part);
    start = end + 1;
  }
  return parts;
}

std::string_view type_text(mode_t type) {
  switch (type) {
    case AE_IFLNK:
      return "a symbolic link";
    case AE_IFCHR:
    case AE_IFBLK:
      return "a device";
    case AE_IFIFO:
      return "a FIFO";
    case AE_IFSOCK:
      return "a socket";
    default:
      return "not a file or folder";
  }
}

// Opens (creating when missing) the folder `name` inside `dir` without following a link.
std::expected<Fd, InstallExtensionError> enter_folder(int dir, const std::string& name,
                                                      std::string_view entry) {
  // An existing name is no error here, since earlier entries may have made the folder. The open
  // below decides: `O_DIRECTORY` and `O_NOFOLLOW` make it fail if the name is a file or a link.
  if (::mkdirat(dir, name.c_str(), 0755) != 0 && errno != EEXIST) {
    return std::unexpected(io_error("cannot create folder for", entry));
  }
  Fd fd(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.ok()) return std::unexpected(io_error("cannot open folder for", entry));
  return fd;
}

// Holds the state of one unpacking run, so use one instance per archive. The reader, the root
// descriptor and the limits are borrowed and must outlive it.
class Unpacker {
 public:
  Unpacker(archive* a, int root, const PackageLimits& limits)
      : a_(a), root_(root), limits_(limits) {}

  std::expected<void, InstallExtensionError> entry(archive_entry* entry) {
    // Counts every entry, including the manifest and folders that write nothing.
    if (++entries_ > limits_.max_entries) {
      return std::unexpected(decoding("the package holds more than " +
                                      std::to_string(limits_.max_entries) + " entries"));
    }
    std::optional<std::string> name = entry_name(entry);
    if (!name) return std::unexpected(decoding("Invalid file path: a name that cannot be read"));
    if (*name == kManifestName) return {};  // written from the checked manifest instead
    std::optional<std::vector<std::string>> parts = safe_parts(*name);
    if (!parts) return std::unexpected(decoding("Invalid file path: [" + *name + "]"));
    if (archive_entry_hardlink(entry) != nullptr) {
      return std::unexpected(decoding("entry [" + *name + "] is a hard link"));
    }
    mode_t type = archive_entry_filetype(entry);
    if (type != AE_IFREG && type != AE_IFDIR) {
      return std::unexpected(
          decoding("entry [" + *name + "] is " + std::string(type_text(type))));
    }
    if (parts->empty()) return {};  // the folder itself ("./")
    bool is_folder = type == AE_IFDIR || name->back() == '/';
    // Open every folder on the way, never following a link.
    Fd dir(::dup(root_));
    // For "a/b/c.txt" this is 2: "a" and "b" are entered and "c.txt" is created in the last. For
    // "a/b/" it is also 2, with no file to follow. Going one folder at a time matters because
    // `O_NOFOLLOW` guards only the last component of a path.
    std::size_t folders = is_folder ? parts->size() : parts->size() - 1;
    for (std::size_t i = 0; i < folders; ++i) {
      auto next = enter_folder(dir.get(), (*parts)[i], *name);
      if (!next) return std::unexpected(next.error());
      dir = std::move(*next);
    }
    if (is_folder) return {};
    // Only the owner's execute bit survives: 0700 becomes 0755 and 0666 becomes 0644, so
    // set-user-id and similar bits are dropped. The mode applies only on creation; a repeated name
    // overwrites the content and keeps the first mode.
    mode_t mode = (archive_entry_perm(entry) & 0100) != 0 ? 0755 : 0644;
    Fd file(::openat(dir.get(), parts->back().c_str(),
                     O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!file.ok()) return std::unexpected(io_error("cannot create file for", *name));
    return copy_data(file.get(), *name);
  }

 private:
  std::expected<void, InstallExtensionError> copy_data(int fd, const std::string& name) {
    std::vector<char> buffer(kChunk);
    for (;;) {
      la_ssize_t n = archive_read_data(a_, buffer.data(), buffer.size());
      if (n == 0) return {};
      // Unlike in `next_entry`, warnings are fatal here, because the library reports a ZIP
      // checksum or size mismatch at that level.
      if (n < 0) {
        return std::unexpected(decoding("cannot extract [" + name + "]: " + archive_text(a_)));
      }
      // Counts the bytes really produced, not the size the entry declares, and adds them up over
      // all files. The check comes before the write, so the files never receive more than the
      // limit in total.
      unpacked_ += static_cast<std::uint64_t>(n);
      if (unpacked_ > limits_.max_unpacked_bytes) {
        return std::unexpected(decoding("the package unpacks to more than " +
                                        std::to_string(limits_.max_unpacked_bytes) + " bytes"));
      }
      // `write` may accept only part of the buffer: after 40000 of 65536 bytes, the next round
      // writes the remaining 25536.
      for (la_ssize_t done = 0; done < n;) {
        ssize_t w = ::write(fd, buffer.data() + done, static_cast<std::size_t>(n - done));
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return std::unexpected(io_error("cannot write", name));
        done += w;
      }
    }
  }

  archive* a_;
  int root_;
  const PackageLimits& limits_;
  std::size_t entries_ = 0;
  std::uint64_t unpacked_ = 0;
};

}  // namespace

std::expected<std::string, InstallExtensionError> read_package_manifest(
    std::string_view archive_bytes, const PackageLimits& limits) {
  auto a = open_zip(archive_bytes);
  if (!a) return std::unexpected(a.error());
  for (std::size_t count = 0;; ++count) {
    // Checked before the next header is read, so an archive of exactly `max_entries` entries
    // without a manifest still reaches its end and gets the "not found" error.
    if (count > limits.max_entries) {
      return std::unexpected(decoding("the package holds more than " +
                                      std::to_string(limits.max_entries) + " entries"));
    }
    auto entry = next_entry(a->get());
    if (!entry) return std::unexpected(entry.error());
    if (*entry == nullptr) return std::unexpected(decoding("specified file not found in archive"));
    // An unreadable name compares unequal and is skipped here, whereas unpacking refuses it. The
    // first regular file that matches wins, and later entries are not looked at.
    if (entry_name(*entry) != kManifestName || archive_entry_filetype(*entry) != AE_IFREG) {
      continue;
    }
    std::string text;
    std::array<char, 16 << 10> buffer;
    for (;;) {
      la_ssize_t n = archive_read_data(a->get(), buffer.data(), buffer.size());
      if (n == 0) break;
      if (n < 0) return std::unexpected(io_error(archive_text(a->get())));
      // Tested before appending, so `text` never grows past the limit; a manifest of exactly that
      // size passes.
      if (text.size() + static_cast<std::size_t>(n) > limits.max_manifest_bytes) {
        return std::unexpected(io_error("plugin.json is larger than " +
                                        std::to_string(limits.max_manifest_bytes) + " bytes"));
      }
      text.append(buffer.data(), static_cast<std::size_t>(n));
    }
    if (!is_valid_utf8(text)) return std::unexpected(io_error("stream did not contain valid UTF-8"));
    return text;
  }
}

std::expected<void, InstallExtensionError> unpack_package(std::string_view archive_bytes,
                                                          const std::filesystem::path& folder,
                                                          const PackageLimits& limits) {
  // Every later open starts from this descriptor, so the files land in this same folder even if
  // its path is renamed meanwhile. It is declared first and therefore closed last.
  Fd root(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!root.ok()) return std::unexpected(io_error("cannot open folder", folder.string()));
  auto a = open_zip(archive_bytes);
  if (!a) return std::unexpected(a.error());
  Unpacker unpacker(a->get(), root.get(), limits);
  for (;;) {
    auto entry = next_entry(a->get());
    if (!entry) return std::unexpected(entry.error());
    // Leaves the loop instead of returning, so that a complete unpacking still passes through the
    // sync below.
    if (*entry == nullptr) break;
    if (auto done = unpacker.entry(*entry); !done) return done;
  }
  // The files reach the disk before the folder is moved into place.
  if (::syncfs(root.get()) != 0) return std::unexpected(io_error("cannot sync", folder.string()));
  return {};
}

}  // namespace vimo::extension::install
