/*
 * Decodes the update key and a package's signature, and checks the package against them with
 * Ed25519 from libsodium. Both parsers undo two layers of base64: the outer one gives a small text
 * file, whose second line gives a binary record of algorithm mark, key id and key or signature
 * bytes. They check form only; nothing is proven until verify_file succeeds. That compares the key
 * ids, checks the signature over the file or its hash, and then checks a second signature covering
 * the first one and the trusted comment.
 */
#include "src/update/signature.h"

#include <fmt/format.h>
#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

namespace vimo::update {
namespace {

constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// sodium_init returns 1 when the library was already initialised, so only a negative result is a
// failure. The static makes the call happen once, even with several threads.
bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::optional<std::string> from_base64(std::string_view text) {
  // Decoded bytes never outnumber the characters, so the text's length is room enough; it is cut
  // to the real length at the end.
  std::string out(text.size(), '\0');
  size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, the decoder stops at a foreign character without reporting an error.
  // Comparing `end` with the end of the text is what refuses trailing rubbish.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), " \r\n\t", &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

// The lines of `text` without their line ends, empty ones left out.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into `text`, so the decoded file must stay alive while the lines are used.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Copies exactly N bytes without looking at the length of `bytes`; callers check the size of the
// record first.
template <size_t N>
void copy_into(std::array<std::uint8_t, N>& out, std::string_view bytes) {
  std::memcpy(out.data(), bytes.data(), N);
}

}  // namespace

std::string key_id_text(const std::array<std::uint8_t, 8>& key_id) {
  // Key files write the id as a little-endian number.
  std::string out;
  // Printed from the last byte to the first: the bytes 01 02 03 04 05 06 07 08 give
  // "0807060504030201".
  for (size_t i = key_id.size(); i-- > 0;) out += fmt::format("{:02X}", key_id[i]);
  return out;
}

std::expected<PublicKey, std::string> parse_public_key(std::string_view base64) {
  std::optional<std::string> file = from_base64(base64);
  if (!file) return std::unexpected(std::string("the update public key is not base64"));
  std::vector<std::string_view> lines = lines_of(*file);
  if (lines.size() != 2) {
    return std::unexpected(std::string("the update public key is not a key file of two lines"));
  }
  std::optional<std::string> raw = from_base64(lines[1]);
  // 42 bytes are 2 of algorithm mark, 8 of key id and 32 of key. The first line of the file is not
  // examined.
  if (!raw || raw->size() != 42 || raw->substr(0, 2) != "Ed") {
    return std::unexpected(std::string("the update public key is not an Ed25519 key"));
  }
  PublicKey key;
  copy_into(key.key_id, std::string_view(*raw).substr(2, 8));
  copy_into(key.key, std::string_view(*raw).substr(10, 32));
  return key;
}

std::expected<Signature, std::string> parse_signature(std::string_view base64) {
  auto bad = [](std::string_view why) {
    return std::unexpected(fmt::format("the update signature is malformed: {}", why));
  };
  std::optional<std::string> file = from_base64(base64);
  if (!file) return bad("not base64");
  std::vector<std::string_view> lines = lines_of(*file);
  if (lines.size() != 4) return bad("not a signature file of four lines");
  std::optional<std::string> raw = from_base64(lines[1]);
  // 74 bytes are 2 of algorithm mark, 8 of key id and 64 of signature.
  if (!raw || raw->size() != 74) return bad("no signature line");
  Signature signature;
  std::string_view algorithm = std::string_view(*raw).substr(0, 2);
  // The marks differ only in case: "ED" signs a hash of the file, "Ed" the file itself.
  // verify_file chooses its branch by this flag.
  if (algorithm == "ED") {
    signature.prehashed = true;
  } else if (algorithm == "Ed") {
    signature.prehashed = false;
  } else {
    return bad("not an Ed25519 signature");
  }
  copy_into(signature.key_id, std::string_view(*raw).substr(2, 8));
  copy_into(signature.signature, std::string_view(*raw).substr(10, 64));
  if (!lines[2].starts_with(kTrustedPrefix)) return bad("no trusted comment");
  // Kept without the prefix, because the second signature covers only what follows it.
  signature.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  std::optional<std::string> global = from_base64(lines[3]);
  if (!global || global->size() != 64) return bad("no signature of the trusted comment");
  copy_into(signature.global_signature, *global);
  return signature;
}

// `fd` stays open and belongs to the caller. Reading by offset or by mapping leaves its file
// position alone.
std::expected<void, std::string> verify_file(const PublicKey& key, const Signature& signature,
                                             int fd) {
  if (!sodium_ready()) return std::unexpected(std::string("the signature library cannot start"));
  // A differing id only gives a clearer message early; an equal id proves nothing, and the
  // signatures still decide.
  if (key.key_id != signature.key_id) {
    return std::unexpected(fmt::format(
        "the update is signed with the key {}, not with the configured key {}",
        key_id_text(signature.key_id), key_id_text(key.key_id)));
  }
  const auto refused = [] {
    return std::unexpected(
        std::string("the update package's signature does not match the configured key"));
  };
  struct stat st{};
  if (fstat(fd, &st) != 0) return std::unexpected(fmt::format("cannot read the update package: {}", std::strerror(errno)));
  const auto size = static_cast<size_t>(st.st_size);
  int verified = -1;
  if (signature.prehashed) {
    crypto_generichash_state state;
    // An unkeyed BLAKE2b hash of the longest size, 64 bytes; the signature was made over exactly
    // this form.
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    // 65536 bytes at a time, so memory use does not grow with the package.
    std::vector<unsigned char> buffer(1 << 16);
    for (off_t offset = 0;;) {
      ssize_t n = pread(fd, buffer.data(), buffer.size(), offset);
      // An interrupted read is tried again at the same offset. A short read is no problem, as the
      // offset advances by what was read.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::unexpected(fmt::format("cannot read the update package: {}", std::strerror(errno)));
      if (n == 0) break;
      crypto_generichash_update(&state, buffer.data(), static_cast<size_t>(n));
      offset += n;
    }
    std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash_final(&state, hash.data(), hash.size());
    verified = crypto_sign_verify_detached(signature.signature.data(), hash.data(), hash.size(),
                                           key.key.data());
  } else {
    // The whole file is the signed message: mapped, never copied into memory.
    const unsigned char* data = nullptr;
    void* mapped = MAP_FAILED;
    // mmap refuses a length of zero, so an empty file is not mapped and is checked as an empty
    // message through kEmpty.
    if (size > 0) {
      mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
      if (mapped == MAP_FAILED) return std::unexpected(fmt::format("cannot read the update package: {}", std::strerror(errno)));
      data = static_cast<const unsigned char*>(mapped);
    }
    static const unsigned char kEmpty = 0;
    verified = crypto_sign_verify_detached(signature.signature.data(),
                                           data != nullptr ? data : &kEmpty, size,
                                           key.key.data());
    // Unmapped before the result is looked at, so a refusal releases the mapping too.
    if (mapped != MAP_FAILED) munmap(mapped, size);
  }
  if (verified != 0) return refused();
  // The second message is the 64 signature bytes followed by the comment, so a 10-character
  // comment makes 74 bytes. Including the signature ties the comment to this package: one taken
  // from another signature file fails here.
  std::string global(signature.signature.begin(), signature.signature.end());
  global += signature.trusted_comment;
  if (crypto_sign_verify_detached(signature.global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(global.data()),
                                  global.size(), key.key.data()) != 0) {
    return refused();
  }
  return {};
}

}  // namespace vimo::update
