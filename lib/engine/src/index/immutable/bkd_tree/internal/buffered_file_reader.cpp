/*
 * Serves exact-length positioned reads from one buffered window of a file. open() fixes the size;
 * read_exact() checks the range against it, then copies from the window, refills it, or sends
 * large requests straight to the file.
 */
#include "lib/engine/src/index/immutable/bkd_tree/internal/buffered_file_reader.h"

#include <algorithm>
#include <cstring>
#include <system_error>

namespace vimo::engine::detail {

Error unexpected_eof() {
  return IoError::custom("failed to fill whole buffer", std::make_error_code(std::errc::io_error));
}

Result<std::unique_ptr<BufferedFileReader>> BufferedFileReader::open(std::unique_ptr<File> file) {
  auto size = file->size();
  if (!size) return std::unexpected(std::move(size).error());
  return std::unique_ptr<BufferedFileReader>(new BufferedFileReader(std::move(file), *size));
}

Result<void> BufferedFileReader::read_exact(std::uint64_t offset, std::span<char> out) const {
  // Comparing with size_ - offset avoids the overflow offset + out.size() could have. With size_
  // 100 and offset 90, at most 10 bytes pass.
  if (offset > size_ || out.size() > size_ - offset) return std::unexpected(unexpected_eof());
  if (out.empty()) return {};
  std::lock_guard lock(mutex_);
  const bool buffered = offset >= buffer_offset_ && offset - buffer_offset_ <= buffer_.size() &&
                        out.size() <= buffer_.size() - (offset - buffer_offset_);
  if (!buffered) {
    if (out.size() >= kBufferSize) return file_->read_exact_at(offset, out);
    const std::uint64_t n = std::min<std::uint64_t>(kBufferSize, size_ - offset);
    buffer_.resize(n);
    auto read = file_->read_exact_at(offset, buffer_);
    if (!read) {
      // The buffer may now hold partial bytes under the old buffer_offset_. Empty, it matches no
      // later request, because empty requests return earlier.
      buffer_.clear();
      return read;
    }
    buffer_offset_ = offset;
  }
  std::memcpy(out.data(), buffer_.data() + (offset - buffer_offset_), out.size());
  return {};
}

}  // namespace vimo::engine::detail
