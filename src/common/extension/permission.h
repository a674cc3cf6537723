// The permissions an extension declares in its manifest (the key `permission`): file-system
// paths with an access set, HTTP hosts and API names.
//
// Inside the extension model a declaration is data only: it is read, copied, written and
// handed on (to the interface when a view is opened); nothing here grants or refuses access
// on its strength, and paths, hosts and names are kept exactly as read. An absent list and
// an empty list are different values. Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vimo::extension {

// A set of access flags. No bit other than kRead and kWrite is ever set.
struct FileSystemAccess {
  static constexpr std::uint8_t kRead = 1;
  static constexpr std::uint8_t kWrite = 2;

  std::uint8_t bits = 0;

  bool can_read() const { return (bits & kRead) != 0; }
  bool can_write() const { return (bits & kWrite) != 0; }
  friend bool operator==(const FileSystemAccess&, const FileSystemAccess&) = default;
};

struct ExtensionFileSystemPermission {
  std::string path;
  FileSystemAccess access;
  friend bool operator==(const ExtensionFileSystemPermission&,
                         const ExtensionFileSystemPermission&) = default;
};

struct ExtensionHttpPermission {
  std::string host;
  friend bool operator==(const ExtensionHttpPermission&, const ExtensionHttpPermission&) = default;
};

struct ExtensionPermission {
  std::optional<std::vector<ExtensionFileSystemPermission>> fs;
  std::optional<std::vector<ExtensionHttpPermission>> http;
  std::optional<std::vector<std::string>> api;
  friend bool operator==(const ExtensionPermission&, const ExtensionPermission&) = default;
};

}  // namespace vimo::extension
