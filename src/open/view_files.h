// The files a view extension's page server may hand out: regular files inside the one
// folder it serves, named by the request's path. A path cannot climb out of the folder:
// ".." is refused, an absolute path is read from the folder, and a symbolic link that
// leads outside the folder (or to the kernel's magic links) is not followed; links that
// stay inside are. Names are used as the request gives them after the server's single
// decoding, so a doubly encoded "%252e%252e" stays the literal name "%2e%2e".
//
// Pure apart from the file system; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

namespace vimo::open {

enum class ViewFileError {
  kRefused,   // the path tries to leave the folder
  kNotFound,  // no such regular file (folders are not listed)
};

// An open, readable regular file; owns its descriptor.
class ViewFile {
 public:
  ViewFile(int fd, uint64_t size) : fd_(fd), size_(size) {}
  ViewFile(ViewFile&& other) noexcept : fd_(other.fd_), size_(other.size_) { other.fd_ = -1; }
  ViewFile& operator=(ViewFile&&) = delete;
  ~ViewFile();

  int fd() const { return fd_; }
  uint64_t size() const { return size_; }

 private:
  int fd_;
  uint64_t size_;
};

// Opens the file `request_path` ("/js/app.js") of the folder open as `folder_fd`.
std::expected<ViewFile, ViewFileError> open_view_file(int folder_fd, std::string_view request_path);

// The content type that a file name's extension implies; "application/octet-stream" when
// it implies none.
std::string_view content_type_of(std::string_view file_name);

}  // namespace vimo::open
