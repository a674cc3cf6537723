// A read-only view of one immutable tree file with an 8 KiB read buffer.
//
// The file's size is taken once at opening (tree files are written once and never changed),
// and every read is checked against it before anything is allocated for it, so a length
// read from a damaged file can never ask for more memory than the file holds. Reads are
// positioned (no shared seek position); one mutex guards the buffer, so any thread may
// call read_exact.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "lib/engine/src/error/error.h"
#include "lib/engine/src/kvstore/file_system.h"

namespace vimo::engine::detail {

class BufferedFileReader {
 public:
  static constexpr std::size_t kBufferSize = 8192;

  static Result<std::unique_ptr<BufferedFileReader>> open(std::unique_ptr<File> file);

  std::uint64_t size() const { return size_; }

  // Reads exactly out.size() bytes at `offset`; a read past the end gives IOError.
  Result<void> read_exact(std::uint64_t offset, std::span<char> out) const;

 private:
  BufferedFileReader(std::unique_ptr<File> file, std::uint64_t size)
      : file_(std::move(file)), size_(size) {}

  std::unique_ptr<File> file_;
  std::uint64_t size_;
  mutable std::mutex mutex_;
  mutable std::string buffer_;
  mutable std::uint64_t buffer_offset_ = 0;
};

// The IOError of a read that runs past the end of a file.
Error unexpected_eof();

}  // namespace vimo::engine::detail
