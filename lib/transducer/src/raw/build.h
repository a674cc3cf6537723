// `FstBuilder` turns keys given in strictly increasing byte order into a term-dictionary
// image in one pass, streaming it into a `Sink`.
//
// Map mode (`insert`) gives every key a value and refuses a repeated key; set mode (`add`)
// stores 0 and ignores a repeated key. Only the nodes along the most recent key stay in
// memory; identical nodes are shared through a bounded registry. A rejected key leaves
// the builder unchanged; after an I/O error every call returns that error again.
// A builder belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/transducer/error.h"
#include "lib/transducer/src/raw/node.h"
#include "lib/transducer/src/raw/registry.h"
#include "lib/transducer/src/raw/sink.h"

namespace vimo::transducer {

inline constexpr std::uint64_t kFstVersion = 3;
inline constexpr std::uint64_t kFstType = 0;

class FstBuilder {
 public:
  // fst_builder_new: writes the header to `sink`.
  static Result<FstBuilder> create(std::unique_ptr<Sink> sink);
  // A builder collecting the image in memory (initial capacity 10240 bytes).
  static Result<FstBuilder> in_memory();

  FstBuilder(FstBuilder&&) noexcept = default;
  FstBuilder& operator=(FstBuilder&&) noexcept = default;

  // Map mode: errors DuplicateKey, OutOfOrderKey, or the sink's I/O error.
  Result<void> insert(std::string_view key, std::uint64_t value);
  // Set mode: errors OutOfOrderKey or the sink's I/O error.
  Result<void> add(std::string_view key);

  // Writes the remaining nodes and the footer, flushes and hands the sink back.
  Result<std::unique_ptr<Sink>> finish() &&;
  // finish() for a builder made by in_memory(): the image bytes.
  Result<std::vector<std::uint8_t>> finish_to_bytes() &&;

  std::uint64_t len() const { return key_count_; }
  std::uint64_t bytes_written() const { return written_; }

 private:
  struct Entry {
    BuilderNode node;
    bool has_last = false;
    std::uint8_t last_input = 0;
    std::uint64_t last_output = 0;
  };

  explicit FstBuilder(std::unique_ptr<Sink> sink);

  Result<void> insert_output(std::string_view key, std::uint64_t value, bool map_mode);
  Result<void> check_order(std::string_view key, bool map_mode) const;
  Result<void> compile_from(std::size_t depth);
  Result<std::uint64_t> compile_node(const BuilderNode& node);
  void add_suffix(std::string_view suffix, std::uint64_t output);
  Result<void> write(const std::uint8_t* data, std::size_t n);
  Result<void> flush_buffer();
  Result<void> fail(IoError error);

  std::unique_ptr<Sink> sink_;
  std::vector<std::uint8_t> buffer_;   // bytes counted but not yet handed to the sink
  std::vector<std::uint8_t> scratch_;  // one node's encoding
  std::uint32_t crc_ = 0;
  std::uint64_t written_ = 0;
  std::vector<Entry> stack_;  // the unfinished nodes; only the first depth_ are live
  std::size_t depth_ = 0;
  std::unique_ptr<NodeRegistry> registry_;
  std::optional<std::string> last_key_;
  std::uint64_t last_address_ = kNoAddress;
  std::uint64_t key_count_ = 0;
  std::optional<IoError> failure_;
};

}  // namespace vimo::transducer
