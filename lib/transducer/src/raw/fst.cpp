/*
 * Opens a dictionary image and answers exact lookups in it. Owned buffers and mapped files both
 * end up in the span overload of open, which reads the fixed fields at the two ends and does not
 * decode a node; the shared keep-alive carries the ownership. A lookup decodes the root and then
 * one more node for each key byte it matches, so damage among the nodes shows up only when a
 * lookup reaches it.
 */
#include "lib/transducer/src/raw/fst.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "lib/transducer/src/bytes.h"
#include "lib/transducer/src/raw/build.h"

namespace vimo::transducer {

namespace {

// Four 8-byte fields (version, type, key count, root address) and a 4-byte checksum: 4 * 8 + 4 =
// 36.
constexpr std::size_t kMinImage = 36;

IoError errno_error(int err) {
  std::error_code code(err, std::system_category());
  return IoError{code, code.message()};
}

// A read-only mapping that unmaps when the last image using it goes away.
struct Mapping {
  void* address = nullptr;
  std::size_t length = 0;
  ~Mapping() {
    if (address != nullptr) ::munmap(address, length);
  }
};

}  // namespace

Result<FstImage> FstImage::open(std::span<const std::uint8_t> bytes,
                                std::shared_ptr<const void> keep_alive) {
  const std::size_t n = bytes.size();
  auto invalid = [n] {
    return std::unexpected(TransducerError(TransducerFault(TransducerFault::InvalidFormat{n})));
  };
  if (n < kMinImage) return invalid();
  FstImage image;
  image.keep_alive_ = std::move(keep_alive);
  image.bytes_ = bytes;
  const std::uint8_t* d = bytes.data();
  image.version_ = bytes::read_u64_le(d);
  if (image.version_ < 1 || image.version_ > kFstVersion) {
    return std::unexpected(TransducerError(
        TransducerFault(TransducerFault::UnsupportedVersion{kFstVersion, image.version_})));
  }
  // The trailer is located from the end. With version 3 and n = 100 the checksum is at 96, the
  // root address at 88 and the key count at 80, which is also where the nodes end.
  std::size_t end = n;
  if (image.version_ >= 3) {
    image.checksum_ = bytes::read_u32_le(d + n - 4);
    end = n - 4;
  }
  image.type_ = bytes::read_u64_le(d + 8);
  image.root_ = bytes::read_u64_le(d + end - 8);
  image.key_count_ = bytes::read_u64_le(d + end - 16);
  image.nodes_end_ = end - 16;
  if (image.root_ == kFinalLeafAddress && n != (image.version_ >= 3 ? 36u : 32u)) {
    return invalid();
  }
  return image;
}

Result<FstImage> FstImage::open(std::vector<std::uint8_t> bytes) {
  auto owned = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
  // Taken once the vector sits in its shared home, so the span stays good for as long as the image
  // holds owned.
  std::span<const std::uint8_t> view(*owned);
  return open(view, std::move(owned));
}

Result<FstImage> FstImage::open_file(const std::filesystem::path& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(TransducerError(errno_error(errno)));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // close may overwrite errno, so the cause is saved first.
    const int err = errno;
    ::close(fd);
    return std::unexpected(TransducerError(errno_error(err)));
  }
  const auto length = static_cast<std::size_t>(st.st_size);
  if (length < kMinImage) {  // also keeps an empty file away from mmap
    ::close(fd);
    return std::unexpected(
        TransducerError(TransducerFault(TransducerFault::InvalidFormat{length})));
  }
  void* address = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
  const int err = errno;
  ::close(fd);
  if (address == MAP_FAILED) return std::unexpected(TransducerError(errno_error(err)));
  auto mapping = std::make_shared<Mapping>();
  mapping->address = address;
  mapping->length = length;
  std::span<const std::uint8_t> view(static_cast<const std::uint8_t*>(address), length);
  // The mapping outlives the closed descriptor. If open refuses the image, the last reference to
  // mapping goes with it and the file is unmapped.
  return open(view, std::move(mapping));
}

Result<void> FstImage::verify_checksum() const {
  if (!checksum_) return std::unexpected(TransducerError(TransducerFault::ChecksumMissing{}));
  // The sum leaves out its own 4 bytes and is stored masked, so the computed one is masked before
  // comparing.
  const std::uint32_t got =
      bytes::mask_checksum(bytes::crc32c(bytes_.subspan(0, bytes_.size() - 4)));
  if (got != *checksum_) {
    return std::unexpected(
        TransducerError(TransducerFault(TransducerFault::ChecksumMismatch{*checksum_, got})));
  }
  return {};
}

Result<FstNode> FstImage::node(std::uint64_t address) const {
  auto node = FstNode::decode(bytes_, nodes_end_, version_, address);
  if (!node) return std::unexpected(corrupt());
  return *node;
}

// Outputs add up along the path: 3 and 4 on two transitions and a final output of 2 give 9. The
// empty key skips the loop and depends on the root alone. A missing transition means the key is
// absent, while a node that cannot be decoded is an error.
Result<std::optional<std::uint64_t>> FstImage::get(std::string_view key) const {
  // Each node is decoded in place into the one the descent keeps.
  FstNode node;
  if (!node_into(node, root_)) return std::unexpected(corrupt());
  std::uint64_t out = 0;
  for (char c : key) {
    const auto i = node.find_input(static_cast<std::uint8_t>(c));
    if (!i) return std::optional<std::uint64_t>();
    const Transition t = node.transition_at(*i);
    out += t.output;
    // t is a copy, so node can be overwritten. A target of kInvalidTarget lies past the nodes and
    // fails to decode here.
    if (!node_into(node, t.target)) return std::unexpected(corrupt());
  }
  if (!node.is_final()) return std::optional<std::uint64_t>();
  return std::optional<std::uint64_t>(out + node.final_output());
}

Result<bool> FstImage::contains(std::string_view key) const {
  auto v = get(key);
  if (!v) return std::unexpected(v.error());
  return v->has_value();
}

}  // namespace vimo::transducer
