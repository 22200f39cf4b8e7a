#pragma once

#include <sodium.h>

#include <array>
#include <string>
#include <string_view>

// SHA-256, the program's one digest (libsodium's).
namespace velmiran::platform {

using Sha256Digest = std::array<unsigned char, crypto_hash_sha256_BYTES>;

// A digest fed piece by piece (files read in blocks).
class Sha256 {
 public:
  Sha256();
  void update(std::string_view bytes);
  void update(const unsigned char* bytes, std::size_t size);
  // The digest of everything fed; the object is spent afterwards.
  Sha256Digest finish();

 private:
  crypto_hash_sha256_state state_;
};

Sha256Digest sha256(std::string_view bytes);

// Lower-case hexadecimal, 64 digits.
std::string sha256_hex(std::string_view bytes);
std::string hex_digits(const Sha256Digest& digest);

}  // namespace velmiran::platform
