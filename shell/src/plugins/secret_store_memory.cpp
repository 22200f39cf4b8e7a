#include "plugins/secret_store_memory.hpp"

#include <sodium.h>

#include <algorithm>
#include <new>
#include <stdexcept>

namespace shell::secret_store {

void ensure_sodium() {
  static const bool ready = sodium_init() >= 0;
  if (!ready) throw std::runtime_error("libsodium cannot be initialised");
}

// An empty value owns no allocation, so records of zero bytes cost no guarded pages.
SecretBytes::SecretBytes(std::size_t size) : size_(size) {
  if (size == 0) return;
  ensure_sodium();
  bytes_.reset(static_cast<unsigned char*>(sodium_malloc(size)));
  if (!bytes_) throw std::bad_alloc();
}

SecretBytes::SecretBytes(std::span<const unsigned char> bytes) : SecretBytes(bytes.size()) {
  std::copy(bytes.begin(), bytes.end(), data());
}

void SecretBytes::Free::operator()(unsigned char* bytes) const {
  sodium_free(bytes);  // zeroes the bytes and unlocks them first
}

}  // namespace shell::secret_store
