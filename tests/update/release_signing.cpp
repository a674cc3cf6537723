/*
 * Builds key and signature texts with libsodium for tests that need signed releases. A key from
 * generate_test_key() feeds the other functions: one writes its public half as a setting, and two
 * sign either bytes in memory or a file. Both signing paths end in signature_file(), which signs
 * the message, signs that signature together with the trusted comment, and wraps the result in
 * base64. generate_test_key() also initialises libsodium, so it comes first.
 */
#include "tests/update/release_signing.h"

#include <sodium.h>

#include <cstring>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace vimo::testing {
namespace {

std::string base64(const void* data, size_t size) {
  std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), static_cast<const unsigned char*>(data), size,
                    sodium_base64_VARIANT_ORIGINAL);
  // The encoded length counts a terminating NUL, which is cut off here: 3 bytes need a buffer of 5
  // and give 4 characters.
  out.resize(std::strlen(out.c_str()));
  return out;
}

// Writes the id from its last byte to its first, as a little-endian number reads: bytes 01 02 ...
// 08 give "0807...01".
std::string hex_id(const TestKey& key) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = key.key_id.size(); i-- > 0;) {
    out += kHex[key.key_id[i] >> 4];
    out += kHex[key.key_id[i] & 15];
  }
  return out;
}

std::string signature_file(const TestKey& key, const unsigned char* message, size_t size,
                           bool prehashed, std::string_view trusted_comment) {
  unsigned char signature[64];
  crypto_sign_detached(signature, nullptr, message, size, key.secret_key.data());
  // The tag tells the verifier what was signed: "ED" for a hash of the data, "Ed" for the data
  // itself. The caller must pass a message that agrees with `prehashed`.
  std::string raw(prehashed ? "ED" : "Ed");
  raw.append(reinterpret_cast<const char*>(key.key_id.data()), key.key_id.size());
  raw.append(reinterpret_cast<const char*>(signature), sizeof signature);
  // The second signature covers the first one plus the comment text, without its "trusted comment:
  // " label. Changing either breaks it, while the untrusted line is not covered.
  std::string global_message(reinterpret_cast<const char*>(signature), sizeof signature);
  global_message += trusted_comment;
  unsigned char global[64];
  crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(global_message.data()),
                       global_message.size(), key.secret_key.data());
  std::string file = "untrusted comment: signature from a test key\n" +
                     base64(raw.data(), raw.size()) + "\ntrusted comment: " +
                     std::string(trusted_comment) + "\n" + base64(global, sizeof global) + "\n";
  // The whole text is encoded again, so the two signature lines inside end up in base64 twice.
  return base64(file.data(), file.size());
}

}  // namespace

TestKey generate_test_key() {
  // sodium_init() returns 1 when it has already run, so only a negative result is a failure and
  // repeated calls are fine.
  if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
  TestKey key;
  crypto_sign_keypair(key.public_key.data(), key.secret_key.data());
  randombytes_buf(key.key_id.data(), key.key_id.size());
  return key;
}

std::string public_key_setting(const TestKey& key) {
  // The key's tag is "Ed" for both kinds of signature. With the 8-byte id and the 32-byte key this
  // makes 42 bytes, or 56 base64 characters.
  std::string raw("Ed");
  raw.append(reinterpret_cast<const char*>(key.key_id.data()), key.key_id.size());
  raw.append(reinterpret_cast<const char*>(key.public_key.data()), key.public_key.size());
  std::string file = "untrusted comment: test key " + hex_id(key) + "\n" +
                     base64(raw.data(), raw.size()) + "\n";
  return base64(file.data(), file.size());
}

std::string sign_release(const TestKey& key, std::string_view bytes, bool prehashed,
                         std::string_view trusted_comment) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  if (!prehashed) return signature_file(key, data, bytes.size(), false, trusted_comment);
  unsigned char hash[crypto_generichash_BYTES_MAX];
  crypto_generichash(hash, sizeof hash, data, bytes.size(), nullptr, 0);
  return signature_file(key, hash, sizeof hash, true, trusted_comment);
}

std::string sign_release_file(const TestKey& key, const std::string& path,
                              std::string_view trusted_comment) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
  std::vector<char> buffer(1 << 16);
  // The last read is usually short and ends the loop, but its gcount() bytes are still hashed: a
  // file of 70000 bytes is taken as 65536 and then 4464.
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    crypto_generichash_update(&state, reinterpret_cast<unsigned char*>(buffer.data()),
                              static_cast<size_t>(in.gcount()));
  }
  unsigned char hash[crypto_generichash_BYTES_MAX];
  crypto_generichash_final(&state, hash, sizeof hash);
  // The hash has the same length and no key, as in sign_release(), so the same content gives the
  // same signature either way.
  return signature_file(key, hash, sizeof hash, true, trusted_comment);
}

}  // namespace vimo::testing
