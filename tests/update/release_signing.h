// Signing for tests: an Ed25519 key pair made at test time, its public key in the form of
// the updater's setting, and signatures in the form release manifests carry.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vimo::testing {

struct TestKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> public_key{};
  std::array<std::uint8_t, 64> secret_key{};
};

// A new random key pair.
TestKey generate_test_key();

// The base64 of the key file, as the setting `update_pubkey` holds it.
std::string public_key_setting(const TestKey& key);

// The base64 of a signature file over `bytes`: prehashed ("ED") or plain ("Ed").
std::string sign_release(const TestKey& key, std::string_view bytes, bool prehashed = true,
                         std::string_view trusted_comment = "timestamp:0\tfile:vimo");

// The same for a file, read piece by piece (prehashed only).
std::string sign_release_file(const TestKey& key, const std::string& path,
                              std::string_view trusted_comment = "timestamp:0\tfile:vimo");

}  // namespace vimo::testing
