#include "platform/sha256.hpp"

#include <stdexcept>

namespace velmiran::platform {

Sha256::Sha256() {
  // Initialising twice is harmless and thread-safe; the hash itself needs no random source, but
  // libsodium asks for it before any use.
  if (sodium_init() < 0) throw std::runtime_error("libsodium cannot be initialised");
  crypto_hash_sha256_init(&state_);
}

void Sha256::update(std::string_view bytes) {
  update(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

void Sha256::update(const unsigned char* bytes, std::size_t size) {
  crypto_hash_sha256_update(&state_, bytes, size);
}

Sha256Digest Sha256::finish() {
  Sha256Digest digest{};
  crypto_hash_sha256_final(&state_, digest.data());
  return digest;
}

Sha256Digest sha256(std::string_view bytes) {
  Sha256 hash;
  hash.update(bytes);
  return hash.finish();
}

std::string hex_digits(const Sha256Digest& digest) {
  std::string text(digest.size() * 2 + 1, '\0');
  sodium_bin2hex(text.data(), text.size(), digest.data(), digest.size());
  text.pop_back();
  return text;
}

std::string sha256_hex(std::string_view bytes) {
  return hex_digits(sha256(bytes));
}

}  // namespace velmiran::platform
