// Update signatures: Ed25519 in the minisign file format, verified with libsodium.
//
// The public key setting is the base64 of a key file: a comment line, then the base64 of
// the algorithm tag "Ed", the 8-byte key id and the 32-byte Ed25519 key. A release's
// signature is the base64 of a signature file: a comment line; the base64 of the
// algorithm tag ("ED": the signature covers the BLAKE2b-512 hash of the file; "Ed": the
// file itself), the key id and the 64-byte signature; a "trusted comment: " line; and the
// base64 of a second signature over the first one followed by the trusted comment.
// Both signatures must hold and the key ids must agree.
//
// Pure functions over their arguments; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace vimo::update {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = true;  // "ED"
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

std::expected<PublicKey, std::string> parse_public_key(std::string_view base64);
std::expected<Signature, std::string> parse_signature(std::string_view base64);

// Checks the file open at `fd` (read from its start, whole) against `signature` and `key`.
// Reads the file piece by piece for a prehashed signature; maps it for a plain one.
std::expected<void, std::string> verify_file(const PublicKey& key, const Signature& signature,
                                             int fd);

// The hexadecimal key id, as key files name it in their comment (for messages).
std::string key_id_text(const std::array<std::uint8_t, 8>& key_id);

}  // namespace vimo::update
