/*
 * Builds the automaton in one pass over sorted keys. The stack holds the nodes along the latest
 * key, whose last transitions are still open; a new key keeps the shared prefix and closes what
 * lies below it, deepest first, because a node can be encoded only once its targets have
 * addresses. Closed nodes pass through the registry, then the buffer, where the CRC picks them up
 * at each flush, and then the sink. A failed flush ends the build, while a key refused for its
 * order changes nothing.
 */
#include "lib/transducer/src/raw/build.h"

#include <algorithm>
#include <utility>

#include "lib/transducer/src/bytes.h"

namespace vimo::transducer {

namespace {
// The registry's size bounds the memory spent on sharing. A node it does not find is written
// again, which costs space but leaves lookups unchanged.
constexpr std::size_t kRegistryBuckets = 10000;
constexpr std::size_t kRegistryCells = 2;
constexpr std::size_t kBufferSize = 64 * 1024;
constexpr std::size_t kInitialStack = 64;
}  // namespace

FstBuilder::FstBuilder(std::unique_ptr<Sink> sink)
    : sink_(std::move(sink)),
      crc_(bytes::kCrcInit),
      registry_(std::make_unique<NodeRegistry>(kRegistryBuckets, kRegistryCells)) {
  buffer_.reserve(kBufferSize);
  stack_.resize(kInitialStack);
  depth_ = 1;  // the root entry: not final, no transitions
}

Result<FstBuilder> FstBuilder::create(std::unique_ptr<Sink> sink) {
  FstBuilder builder(std::move(sink));
  std::uint8_t header[16];
  bytes::pack_uint(header, kFstVersion, 8);
  bytes::pack_uint(header + 8, kFstType, 8);
  if (auto r = builder.write(header, sizeof header); !r) return std::unexpected(r.error());
  return builder;
}

Result<FstBuilder> FstBuilder::in_memory() { return create(std::make_unique<VectorSink>()); }

Result<void> FstBuilder::fail(IoError error) {
  // Copied before the move below, so that later calls can return the same error.
  failure_ = error;
  return std::unexpected(TransducerError(std::move(error)));
}

Result<void> FstBuilder::write(const std::uint8_t* data, std::size_t n) {
  buffer_.insert(buffer_.end(), data, data + n);
  written_ += n;
  if (buffer_.size() >= kBufferSize) return flush_buffer();
  return {};
}

Result<void> FstBuilder::flush_buffer() {
  crc_ = bytes::crc32c_update(crc_, buffer_);
  auto r = write_all(*sink_, buffer_);
  // Cleared also when the write failed: fail() makes later calls stop early, so these bytes are
  // not sent twice.
  buffer_.clear();
  if (!r) return fail(std::move(r).error());
  return {};
}

Result<void> FstBuilder::check_order(std::string_view key, bool map_mode) const {
  if (!last_key_) return {};
  // Byte-wise unsigned comparison; std::string_view compares chars through char_traits,
  // which compares as unsigned char.
  const int cmp = std::string_view(*last_key_).compare(key);
  if (cmp == 0) {
    if (map_mode)
      return std::unexpected(TransducerFault(TransducerFault::DuplicateKey{std::string(key)}));
    return {};
  }
  if (cmp > 0) {
    return std::unexpected(
        TransducerFault(TransducerFault::OutOfOrderKey{*last_key_, std::string(key)}));
  }
  return {};
}

Result<void> FstBuilder::insert(std::string_view key, std::uint64_t value) {
  return insert_output(key, value, true);
}

Result<void> FstBuilder::add(std::string_view key) { return insert_output(key, 0, false); }

Result<void> FstBuilder::insert_output(std::string_view key, std::uint64_t value, bool map_mode) {
  if (failure_) return std::unexpected(TransducerError(*failure_));
  if (auto r = check_order(key, map_mode); !r) return r;
  last_key_.emplace(key);
  if (key.empty()) {
    // The order check admits the empty key only as the first key or as its own repeat, so the
    // count is set, not incremented.
    key_count_ = 1;
    stack_[0].node.is_final = true;
    stack_[0].node.final_output = value;
    return {};
  }
  // Walk the prefix shared with the previous key, pushing outputs towards the root.
  std::size_t i = 0;
  // With "abc" at 5 and then "abd" at 3, the transition on a keeps min(5, 3) = 3 and `out` drops
  // to 0. The spare 2 moves down to b and then to c, so "abc" still sums to 5.
  std::uint64_t out = value;
  while (i < key.size() && i + 1 < depth_ && stack_[i].has_last &&
         stack_[i].last_input == static_cast<std::uint8_t>(key[i])) {
    Entry& e = stack_[i];
    const std::uint64_t common = std::min(e.last_output, out);
    const std::uint64_t extra = e.last_output - common;
    out -= common;
    e.last_output = common;
    ++i;
    if (extra != 0) {
      // Paths through this node lost `extra` one step above, so whatever ends here or leaves here
      // must gain it back.
      Entry& next = stack_[i];
      if (next.node.is_final) next.node.final_output += extra;
      for (Transition& t : next.node.transitions) t.output += extra;
      if (next.has_last) next.last_output += extra;
    }
  }
  if (i == key.size()) return {};  // a repeated key in set mode
  ++key_count_;
  if (auto r = compile_from(i); !r) return r;
  add_suffix(key.substr(i), out);
  return {};
}

void FstBuilder::add_suffix(std::string_view suffix, std::uint64_t output) {
  // Filled in before the resize below, which may move the entries and leave this reference
  // dangling.
  Entry& top = stack_[depth_ - 1];
  top.has_last = true;
  top.last_input = static_cast<std::uint8_t>(suffix[0]);
  top.last_output = output;
  if (stack_.size() < depth_ + suffix.size()) stack_.resize(depth_ + suffix.size());
  for (std::size_t k = 1; k <= suffix.size(); ++k) {
    Entry& e = stack_[depth_++];
    // Entries above the old depth are reused and may still hold an earlier key's node, so each
    // field is set again.
    e.node.is_final = k == suffix.size();
    e.node.final_output = 0;
    e.node.transitions.clear();
    e.has_last = k < suffix.size();
    e.last_input = k < suffix.size() ? static_cast<std::uint8_t>(suffix[k]) : 0;
    e.last_output = 0;
  }
}

Result<void> FstBuilder::compile_from(std::size_t depth) {
  std::uint64_t addr = kNoAddress;
  while (depth_ > depth + 1) {
    Entry& e = stack_[--depth_];
    if (addr != kNoAddress) {
      e.node.transitions.push_back({e.last_input, e.last_output, addr});
      e.has_last = false;
    }
    auto compiled = compile_node(e.node);
    if (!compiled) return std::unexpected(compiled.error());
    addr = *compiled;
  }
  Entry& top = stack_[depth_ - 1];
  // When the new key extends the previous one, the loop above does not run and has_last is false,
  // so no transition without a target is added.
  if (top.has_last) {
    top.node.transitions.push_back({top.last_input, top.last_output, addr});
    top.has_last = false;
  }
  return {};
}

Result<std::uint64_t> FstBuilder::compile_node(const BuilderNode& node) {
  if (node.is_final && node.transitions.empty() && node.final_output == 0) {
    return kFinalLeafAddress;
  }
  NodeRegistry::Lookup found = registry_->entry(node);
  if (found.found) return found.address;
  scratch_.clear();
  encode_node(node, written_, last_address_, scratch_);
  if (auto r = write(scratch_.data(), scratch_.size()); !r) return std::unexpected(r.error());
  // A node's address is that of its last byte: the root of an empty image fills offsets 16 to 18
  // and gets 18.
  last_address_ = written_ - 1;
  found.cell->address = last_address_;
  return last_address_;
}

Result<std::unique_ptr<Sink>> FstBuilder::finish() && {
  if (failure_) return std::unexpected(TransducerError(*failure_));
  if (auto r = compile_from(0); !r) return std::unexpected(r.error());
  auto root = compile_node(stack_[0].node);
  if (!root) return std::unexpected(root.error());
  std::uint8_t footer[16];
  bytes::pack_uint(footer, key_count_, 8);
  bytes::pack_uint(footer + 8, *root, 8);
  if (auto r = write(footer, sizeof footer); !r) return std::unexpected(r.error());
  // The CRC advances only in flush_buffer, so the footer must be flushed before crc_ is read. The
  // checksum then goes straight to the sink and is not part of its own sum.
  if (auto r = flush_buffer(); !r) return std::unexpected(r.error());
  std::uint8_t sum[4];
  bytes::pack_uint(sum, bytes::mask_checksum(bytes::crc32c_finish(crc_)), 4);
  if (auto r = write_all(*sink_, sum); !r) return std::unexpected(TransducerError(r.error()));
  if (auto r = sink_->flush(); !r) return std::unexpected(TransducerError(r.error()));
  return std::move(sink_);
}

Result<std::vector<std::uint8_t>> FstBuilder::finish_to_bytes() && {
  auto sink = std::move(*this).finish();
  if (!sink) return std::unexpected(sink.error());
  auto* memory = dynamic_cast<VectorSink*>(sink->get());
  if (memory == nullptr) {
    return std::unexpected(TransducerError(IoError{{}, "the builder does not write to memory"}));
  }
  return memory->take();
}

}  // namespace vimo::transducer
