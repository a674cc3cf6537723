// Byte sinks that a term-dictionary builder writes its image to: a growable memory buffer
// and a file. A sink belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "lib/transducer/error.h"

namespace vimo::transducer {

class Sink {
 public:
  virtual ~Sink() = default;
  // Accepts some prefix of `data` and returns its length; 0 for a non-empty `data` means
  // the sink takes nothing more. Interrupted system calls are retried inside.
  virtual std::expected<std::size_t, IoError> write_some(std::span<const std::uint8_t> data) = 0;
  // Pushes buffered bytes down; sinks without a buffer do nothing.
  virtual std::expected<void, IoError> flush() { return {}; }
};

// Collects the image in memory; the schema's path set is built this way.
class VectorSink final : public Sink {
 public:
  explicit VectorSink(std::size_t initial_capacity = 10240) { bytes_.reserve(initial_capacity); }
  std::expected<std::size_t, IoError> write_some(std::span<const std::uint8_t> data) override {
    bytes_.insert(bytes_.end(), data.begin(), data.end());
    return data.size();
  }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  std::vector<std::uint8_t> take() { return std::move(bytes_); }

 private:
  std::vector<std::uint8_t> bytes_;
};

// Writes to a file descriptor that it owns and closes.
class FileSink final : public Sink {
 public:
  // Creates (or truncates) `path` for writing.
  static std::expected<std::unique_ptr<FileSink>, IoError> create(
      const std::filesystem::path& path);
  explicit FileSink(int fd) : fd_(fd) {}
  ~FileSink() override;
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;

  std::expected<std::size_t, IoError> write_some(std::span<const std::uint8_t> data) override;
  // Flushes the file to stable storage and closes it; a failure is reported.
  std::expected<void, IoError> close(bool sync = false);

 private:
  int fd_ = -1;
};

// Writes all of `data`, retrying interrupted and partial writes; a sink that accepts
// nothing fails with "failed to write whole buffer".
std::expected<void, IoError> write_all(Sink& sink, std::span<const std::uint8_t> data);

}  // namespace vimo::transducer
